#include "Unit1.h"

#include "convert/TextNumber.h"
#include "gui/Application.h"
#include "lockcomp/YELKLib_TLB.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>

namespace {
// The design's sizes were made for its face, the Windows bitmap face "MS Sans Serif" at 8 points:
// in a wider face the captions are cut. Debian's fonts-wine carries Wine's copy of that face, glyph
// widths the same, whose 13-pixel strike is the 8-point face (cells 13 pixels high, characters 11).
// It lies in Wine's own folder, out of fontconfig's sight, so the console adds it itself.
constexpr const char* designFaceFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";

// A label's caption as the name of its box: "3 : UserKey :" names it "UserKey". Plain string work:
// a regular expression would be compiled at every start for six captions.
QString withoutStepAndColon(QString caption)
{
    qsizetype digits = 0;
    while (digits < caption.size() && caption[digits] >= u'0' && caption[digits] <= u'9')
        ++digits;
    if (digits > 0 && QStringView(caption).mid(digits, 3) == u" : ")
        caption.remove(0, digits + 3);
    qsizetype end = caption.size();
    while (end > 0 && caption[end - 1].isSpace())
        --end;
    if (end > 0 && caption[end - 1] == u':') {
        --end;
        while (end > 0 && caption[end - 1].isSpace())
            --end;
        caption.truncate(end);
    }
    return caption;
}

QFont windowFont()
{
    // Once per process: each call would add the face again.
    [[maybe_unused]] static const int face = QFontDatabase::addApplicationFont(QLatin1String(designFaceFile));
    QFont font(QStringLiteral("MS Sans Serif"));
    // The size is in pixels because the control geometry is too; a point size would change with
    // the screen's resolution setting and outgrow the fixed boxes.
    font.setPixelSize(13);
    return font;
}

// Returns the control in its own type, so a caller can create, place and store it in one
// expression.
template <class Control>
Control* place(Control* control, const char* name, const QRect& geometry, bool enabled)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(geometry);
    control->setEnabled(enabled);
    return control;
}
} // namespace

TYELK_SARNET::TYELK_SARNET(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("YELK_SARNET"));
    setWindowTitle(QStringLiteral("Yelk Sarnet Example"));
    setFont(windowFont());
    move(192, 114);
    resize(536, 619);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    PageControl1 = place(new QTabWidget(this), "PageControl1", {16, 13, 513, 593}, true);
    TabSheet1 = page("TabSheet1", QStringLiteral("Yelk And HID(Single)"));
    TabSheet2 = page("TabSheet2", QStringLiteral("HID(Single)"));
    TabSheet3 = page("TabSheet3", QStringLiteral("HID(NET)"));
    TabSheet4 = page("TabSheet4", QStringLiteral("Ombrix(Single)"));
    TabSheet5 = page("TabSheet5", QStringLiteral("Ombrix(Net)"));

    // The two component instances: a class that cannot be created stops the window here.
    Yelk1 = place(new TYelk(TabSheet3), "Yelk1", {440, 8, 60, 50}, true);
    m_tabOrder[Yelk1] = 0;
    OmbrixCtrl1 = place(new TOmbrixCtrl(TabSheet5), "OmbrixCtrl1", {448, 9, 44, 41}, true);
    m_tabOrder[OmbrixCtrl1] = 6;

    buildTabSheet1();
    buildTabSheet2();
    buildTabSheet3();
    buildTabSheet4();
    buildTabSheet5();
    m_pageShowHandlers = {{TabSheet1, &TYELK_SARNET::TabSheet1Show},
                          {TabSheet2, &TYELK_SARNET::TabSheet2Show},
                          {TabSheet3, &TYELK_SARNET::TabSheet3Show}};

    nameBoxesAfterTheirLabels();
    applyFocusOrder();
    PageControl1->setCurrentWidget(TabSheet3);
}

// The control pointers need no deletion: each control has a parent widget, and Qt deletes children
// with their parent.
TYELK_SARNET::~TYELK_SARNET() = default;

// The code is the index into the table: 0 gives "Successfully Initialing", 3 "Lock Change" and 10,
// the last, "Error Invalid Lock". A code outside the range, such as -1 or 11, leaves message as
// the caller set it.
void TYELK_SARNET::GetSuitableMSG(std::int32_t code, QString& message)
{
    static const char* const messages[] = {
        "Successfully Initialing",    "Absence Lock",
        "Error in User Key",          "Lock Change",
        "Error in Writing",           "Error in Network Init",
        "Error in Send Recieve",      "Error in Login Permission",
        "Error in ActiveX Listening", "Error Invalid Data",
        "Error Invalid Lock",
    };
    if (code >= 0 && code < static_cast<std::int32_t>(std::size(messages)))
        message = QLatin1String(messages[code]);
}

void TYELK_SARNET::EnableControls()
{
    setControlsEnabled(classicCellControls(), true);
}

void TYELK_SARNET::EnableControlsHID()
{
    setControlsEnabled(hidCellControls(), true);
}

// Works on the same list as EnableControlsHID, so a control added to hidCellControls is both
// opened and closed.
void TYELK_SARNET::DesableControlsHID()
{
    setControlsEnabled(hidCellControls(), false);
}

void TYELK_SARNET::EnableControlsNet()
{
    setControlsEnabled(networkCellControls(), true);
}

void TYELK_SARNET::setControlsEnabled(const std::vector<QWidget*>& controls, bool enabled)
{
    for (QWidget* control : controls)
        control->setEnabled(enabled);
}

bool TYELK_SARNET::eventFilter(QObject* watched, QEvent* event)
{
    // A page becomes visible by a tab change or by the window opening. Restoring a minimised
    // window shows it again too, but spontaneously, and must not throw the page back to step 1.
    if (event->type() == QEvent::Show && !event->spontaneous()) {
        // The handler runs before the page itself receives the event. Pages without an entry fall
        // through.
        if (const auto handler = m_pageShowHandlers.find(watched); handler != m_pageShowHandlers.end())
            yelk::gui::guarded([&] { (this->*handler->second)(watched); })();
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* TYELK_SARNET::page(const char* name, const QString& caption)
{
    // Created without a parent because addTab hands the sheet to the tab widget, which then owns
    // it.
    auto* sheet = new QWidget;
    sheet->setObjectName(QLatin1String(name));
    sheet->installEventFilter(this);
    PageControl1->addTab(sheet, caption);
    return sheet;
}

QPushButton* TYELK_SARNET::button(QWidget* parent, const char* name, const QString& caption,
                                  const QRect& geometry, int tabOrder, bool enabled, Handler onClick)
{
    auto* control = place(new QPushButton(caption, parent), name, geometry, enabled);
    m_tabOrder[control] = tabOrder;
    connect(control, &QPushButton::clicked, this,
            yelk::gui::guarded([this, control, onClick](auto&&...) { (this->*onClick)(control); }));
    return control;
}

QLineEdit* TYELK_SARNET::edit(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                              int tabOrder, bool enabled)
{
    // The text goes in once the edit has its parent's font: given to the constructor, it would first be
    // laid out in the application's font, whose face would be loaded for that alone.
    auto* control = place(new QLineEdit(parent), name, geometry, enabled);
    control->setText(text);
    m_tabOrder[control] = tabOrder;
    control->setAccessibleName(QLatin1String(name));
    return control;
}

QLabel* TYELK_SARNET::label(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                            bool enabled)
{
    auto* control = place(new QLabel(caption, parent), name, geometry, enabled);
    // QLabel centres its text vertically by default, which would shift captions away from the top
    // edge given in the geometry.
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return control;
}

QLabel* TYELK_SARNET::autoSizedLabel(QWidget* parent, const char* name, const QString& caption,
                                     const QRect& geometry)
{
    auto* control = label(parent, name, caption, geometry);
    control->adjustSize();
    return control;
}

QComboBox* TYELK_SARNET::list(QWidget* parent, const char* name, const QStringList& items,
                              const QRect& geometry, int tabOrder, Handler onSelect)
{
    auto* control = place(new QComboBox(parent), name, geometry, true);
    control->setEditable(true);
    control->setInsertPolicy(QComboBox::NoInsert);
    control->setAccessibleName(QLatin1String(name));
    control->addItems(items);
    control->setCurrentIndex(-1);
    m_tabOrder[control] = tabOrder;
    if (onSelect)
        connect(control, &QComboBox::activated, this,
                yelk::gui::guarded([this, control, onSelect](auto&&...) { (this->*onSelect)(control); }));
    return control;
}

QGroupBox* TYELK_SARNET::group(QWidget* parent, const char* name, const QString& caption,
                               const QRect& geometry, int tabOrder, bool enabled)
{
    auto* control = place(new QGroupBox(caption, parent), name, geometry, enabled);
    m_tabOrder[control] = tabOrder;
    // Without a name of its own, a box inside another is announced with the outer box's title.
    control->setAccessibleName(caption);
    return control;
}

void TYELK_SARNET::nameBoxesAfterTheirLabels()
{
    const std::pair<QLabel*, QWidget*> pairs[] = {{Label3, USER_KEY},     {Label12, txtSafekey1},
                                                  {Label19, txtSafekey2}, {Label20, txtUserkey},
                                                  {Label23, txtServerIP}, {Label24, txtUserKeyNet}};
    for (const auto& [label, box] : pairs) {
        label->setBuddy(box);
        box->setAccessibleName(withoutStepAndColon(label->text()));
    }
}

void TYELK_SARNET::applyFocusOrder()
{
    // Depth first: a container's children by their tab order, each container's own children in
    // its place.
    std::vector<QWidget*> chain;
    const auto collect = [&](auto&& self, QWidget* container) -> void {
        std::vector<QWidget*> children;
        for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (m_tabOrder.contains(child))
                children.push_back(child);
        std::stable_sort(children.begin(), children.end(),
                         [this](QWidget* a, QWidget* b) { return m_tabOrder.at(a) < m_tabOrder.at(b); });
        for (QWidget* child : children) {
            if (child->focusPolicy() & Qt::TabFocus)
                chain.push_back(child);
            self(self, child);
        }
    };
    for (int index = 0; index < PageControl1->count(); ++index)
        collect(collect, PageControl1->widget(index));
    for (std::size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

std::u16string TYELK_SARNET::wide(const QString& text)
{
    return text.toStdU16String();
}

QString TYELK_SARNET::text(const std::u16string& wide)
{
    return QString::fromStdU16String(wide);
}

QString TYELK_SARNET::number(std::int64_t value)
{
    return text(yelk::convert::intToText(value));
}

std::int32_t TYELK_SARNET::takeNumber(const QLineEdit* box)
{
    return yelk::convert::textToInt(wide(box->text()));
}

void TYELK_SARNET::showNumber(QLabel* label, std::int64_t value)
{
    label->setText(number(value));
    // The error labels are created only 3 pixels wide, so without this the number would be cut
    // off.
    label->adjustSize();
}

std::int16_t TYELK_SARNET::showStatus(QLineEdit* numberBox, QLabel* messageLabel)
{
    numberBox->setEnabled(true);
    messageLabel->setEnabled(true);
    numberBox->setText(number(Yelk1->get_YelkErrCode()));
    // Starts empty, so a status outside the message table blanks the label instead of leaving the
    // previous message there.
    QString message;
    GetSuitableMSG(Yelk1->get_YelkErrCode(), message);
    messageLabel->setText(message);
    return Yelk1->get_YelkErrCode();
}

void TYELK_SARNET::setOmbrixCell(std::int32_t kind, const QLineEdit* box)
{
    // The two branches hand SetData different types. A data partition text such as "007" keeps its
    // zeros; the other kinds go through takeNumber first.
    if (kind == yelk::lockcomp::OmbrixDataPartition)
        OmbrixCtrl1->SetData(kind, wide(box->text()));
    else
        OmbrixCtrl1->SetData(kind, takeNumber(box));
}
