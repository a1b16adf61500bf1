#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TOmbrixCtrl;
class TYelk;

// The console's one window. Its methods are the handlers of all five pages; each page's controls
// and handlers live in a source of their own (ClassicPage.cpp, ...), the window-wide methods here.
// Controls keep their design names, also as objectName.
class TYELK_SARNET : public QWidget
{
public:
    // Creates every control and the lock component instances; throws when a component cannot
    // be created.
    explicit TYELK_SARNET(QWidget* parent = nullptr);
    ~TYELK_SARNET() override;

    // Window-wide methods.
    void GetSuitableMSG(std::int32_t code, QString& message);
    void EnableControls();
    void EnableControlsHID();
    void DesableControlsHID();
    void EnableControlsNet();

    // "Yelk And HID(Single)"
    void INITIALIZEClick(QObject* Sender);
    void GET_ERRClick(QObject* Sender);
    void SET_USER_KEYClick(QObject* Sender);
    void SHOW_INFOClick(QObject* Sender);
    void GET_ERR2Click(QObject* Sender);
    void GET_SERIAL_NBRClick(QObject* Sender);
    void GET_SPECIAL_IDClick(QObject* Sender);
    void GET_MAX_NTClick(QObject* Sender);
    void GET_NTClick(QObject* Sender);
    void SET_NTClick(QObject* Sender);
    void GET_DATAClick(QObject* Sender);
    void SET_DATAClick(QObject* Sender);
    void GET_TIMERClick(QObject* Sender);
    void SET_TIMERClick(QObject* Sender);
    void GET_COUNTERClick(QObject* Sender);
    void SET_COUNTERClick(QObject* Sender);
    void TabSheet1Show(QObject* Sender);

    // "HID(Single)"
    void FIRST_YELK_HIDClick(QObject* Sender);
    void GET_ERR_HIDClick(QObject* Sender);
    void NEXT_YELK_HIDClick(QObject* Sender);
    void GET_ERR_HID2Click(QObject* Sender);
    void GET_SERIAL_NBR_HIDClick(QObject* Sender);
    void GET_SPECIAL_ID_HIDClick(QObject* Sender);
    void GET_MAX_NT_HIDClick(QObject* Sender);
    void GET_NT_USER_HIDClick(QObject* Sender);
    void SET_NT_USER_HIDClick(QObject* Sender);
    void GET_DATA_HIDClick(QObject* Sender);
    void SET_DATA_HIDClick(QObject* Sender);
    void GET_COUNTER_HIDClick(QObject* Sender);
    void SET_COUNTER_HIDClick(QObject* Sender);
    void GET_TIMER_HIDClick(QObject* Sender);
    void SET_TIMER_HIDClick(QObject* Sender);
    void TabSheet2Show(QObject* Sender);

    // "HID(NET)"
    void SET_SERVER_IPClick(QObject* Sender);
    void NETWORK_INITClick(QObject* Sender);
    void GET_ERR_NETClick(QObject* Sender);
    void SET_USER_KEY_NETClick(QObject* Sender);
    void SHOW_INFO_NETClick(QObject* Sender);
    void GET_ERR_NET2Click(QObject* Sender);
    void GET_SERIAL_NBR_NETClick(QObject* Sender);
    void GET_SPECIAL_ID_NETClick(QObject* Sender);
    void GET_MAX_NT_NETClick(QObject* Sender);
    void GET_NT_NETClick(QObject* Sender);
    void GET_DATA_NETClick(QObject* Sender);
    void SET_DATA_NETClick(QObject* Sender);
    void GET_TIMER_NETClick(QObject* Sender);
    void SET_TIMER_NETClick(QObject* Sender);
    void GET_COUNTER_NETClick(QObject* Sender);
    void SET_COUNTER_NETClick(QObject* Sender);
    void TabSheet3Show(QObject* Sender);

    // "Ombrix(Single)"
    void Button1Click(QObject* Sender);
    void btnErrorCodeClick(QObject* Sender);
    void Button2Click(QObject* Sender);
    void btnErrorcode2Click(QObject* Sender);
    void ComboBox2Select(QObject* Sender);
    void Button4Click(QObject* Sender);

    // "Ombrix(Net)"
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void ComboBox3Select(QObject* Sender);
    void Button3Click(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Handler = void (TYELK_SARNET::*)(QObject*);

    void buildTabSheet1();
    void buildTabSheet2();
    void buildTabSheet3();
    void buildTabSheet4();
    void buildTabSheet5();

    // Control factories: each places the control in its container at the design's position and
    // size, names it, gives it its place in the container's focus order (-1: takes no focus) and
    // its starting enabled state.
    QPushButton* button(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                        int tabOrder, bool enabled, Handler onClick);
    QLineEdit* edit(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                    int tabOrder, bool enabled);
    QLabel* label(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                  bool enabled = true);
    // A label that sizes itself to its text: the design's size is what its face made of the caption.
    QLabel* autoSizedLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry);
    // A drop-down list with an editable text field, no item selected; onSelect runs when the user picks an
    // item.
    QComboBox* list(QWidget* parent, const char* name, const QStringList& items, const QRect& geometry,
                    int tabOrder, Handler onSelect = nullptr);
    QGroupBox* group(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                     int tabOrder, bool enabled = true);
    QWidget* page(const char* name, const QString& caption);
    // Enables or disables controls in the order given.
    static void setControlsEnabled(const std::vector<QWidget*>& controls, bool enabled);
    // The cell controls of each page, in the order the page opens and closes them.
    std::vector<QWidget*> classicCellControls() const;
    std::vector<QWidget*> hidCellControls() const;
    std::vector<QWidget*> networkCellControls() const;
    // Boxes are named for screen readers by their design names; those with a label saying what
    // they hold take the label's words.
    void nameBoxesAfterTheirLabels();
    // Chains keyboard focus through every container by the tab orders given at creation.
    void applyFocusOrder();

    // Conversions between box texts and the wide text and numbers components take.
    static std::u16string wide(const QString& text);
    static QString text(const std::u16string& wide);
    static QString number(std::int64_t value);
    static std::int32_t takeNumber(const QLineEdit* box);
    // Writes a box's text to a second-model cell: as text for the data partition, as a number otherwise.
    void setOmbrixCell(std::int32_t kind, const QLineEdit* box);
    // Shows a number in a label that sizes itself to its text.
    static void showNumber(QLabel* label, std::int64_t value);
    // Opens a status step's number box and message label and shows the classic component's status in
    // them; returns the status for the step to decide what it opens. The status is read anew for the
    // number, the message and the return, as the component has always been asked.
    std::int16_t showStatus(QLineEdit* numberBox, QLabel* messageLabel);

public:
    // Design names of the window's controls.
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QWidget* TabSheet5 = nullptr;
    TYelk* Yelk1 = nullptr;
    TOmbrixCtrl* OmbrixCtrl1 = nullptr;

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* INITIALIZE = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* GET_ERR = nullptr;
    QLineEdit* ERR_NBR = nullptr;
    QLabel* MSG = nullptr;
    QLabel* MSG2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* USER_KEY = nullptr;
    QPushButton* SET_USER_KEY = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* SHOW_INFO = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* GET_ERR2 = nullptr;
    QLineEdit* ERR_NBR2 = nullptr;
    QLabel* MSG3 = nullptr;
    QLabel* Label6 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* GET_SERIAL_NBR = nullptr;
    QPushButton* GET_SPECIAL_ID = nullptr;
    QPushButton* GET_MAX_NT = nullptr;
    QPushButton* GET_NT = nullptr;
    QPushButton* GET_DATA = nullptr;
    QPushButton* GET_TIMER = nullptr;
    QPushButton* GET_COUNTER = nullptr;
    QLineEdit* SERIAL_NBR = nullptr;
    QLineEdit* SPECIAL_ID = nullptr;
    QLineEdit* MAX_NT_USER = nullptr;
    QLineEdit* NT_USER = nullptr;
    QLineEdit* DATA = nullptr;
    QLineEdit* TIMER = nullptr;
    QLineEdit* COUNTER = nullptr;
    QPushButton* SET_NT = nullptr;
    QPushButton* SET_DATA = nullptr;
    QPushButton* SET_TIMER = nullptr;
    QPushButton* SET_COUNTER = nullptr;

    QGroupBox* GroupBox4 = nullptr;
    QLabel* MSG_HID = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* USER_KEY_HID = nullptr;
    QPushButton* FIRST_YELK_HID = nullptr;
    QLabel* Label8 = nullptr;
    QPushButton* GET_ERR_HID = nullptr;
    QLineEdit* ERR_NBR_HID = nullptr;
    QLabel* MSG_HID2 = nullptr;
    QLabel* Label9 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QPushButton* NEXT_YELK_HID = nullptr;
    QPushButton* GET_ERR_HID2 = nullptr;
    QLineEdit* ERR_NBR_HID2 = nullptr;
    QLabel* MSG_HID3 = nullptr;
    QLabel* Label10 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QPushButton* GET_SERIAL_NBR_HID = nullptr;
    QPushButton* GET_SPECIAL_ID_HID = nullptr;
    QPushButton* GET_MAX_NT_HID = nullptr;
    QPushButton* GET_NT_USER_HID = nullptr;
    QPushButton* SET_NT_USER_HID = nullptr;
    QPushButton* SET_DATA_HID = nullptr;
    QPushButton* SET_COUNTER_HID = nullptr;
    QPushButton* SET_TIMER_HID = nullptr;
    QPushButton* GET_DATA_HID = nullptr;
    QPushButton* GET_COUNTER_HID = nullptr;
    QPushButton* GET_TIMER_HID = nullptr;
    QLineEdit* SERIAL_NBR_HID = nullptr;
    QLineEdit* SPECIAL_ID_HID = nullptr;
    QLineEdit* MAX_NT_HID = nullptr;
    QLineEdit* NT_USER_HID = nullptr;
    QLineEdit* DATA_HID = nullptr;
    QLineEdit* COUNTER_HID = nullptr;
    QLineEdit* TIMER_HID = nullptr;

    QLabel* MSG_NET = nullptr;
    QLabel* Label13 = nullptr;
    QLineEdit* SERVER_IP = nullptr;
    QPushButton* SET_SERVER_IP = nullptr;
    QLabel* Label14 = nullptr;
    QPushButton* NETWORK_INIT = nullptr;
    QLabel* Label15 = nullptr;
    QPushButton* GET_ERR_NET = nullptr;
    QLineEdit* ERR_NBR_NET = nullptr;
    QLabel* MSG_NET2 = nullptr;
    QLabel* MSG_NET3 = nullptr;
    QLabel* Label16 = nullptr;
    QLineEdit* USER_KEY_NET = nullptr;
    QPushButton* SET_USER_KEY_NET = nullptr;
    QLabel* Label17 = nullptr;
    QPushButton* SHOW_INFO_NET = nullptr;
    QLabel* Label18 = nullptr;
    QPushButton* GET_ERR_NET2 = nullptr;
    QLineEdit* ERR_NBR_NET2 = nullptr;
    QLabel* MSG_NET4 = nullptr;
    QLabel* Label22 = nullptr;
    QGroupBox* GroupBox8 = nullptr;
    QPushButton* GET_SERIAL_NBR_NET = nullptr;
    QPushButton* GET_SPECIAL_ID_NET = nullptr;
    QPushButton* GET_MAX_NT_NET = nullptr;
    QPushButton* GET_NT_NET = nullptr;
    QPushButton* GET_DATA_NET = nullptr;
    QPushButton* GET_TIMER_NET = nullptr;
    QPushButton* GET_COUNTER_NET = nullptr;
    QPushButton* SET_DATA_NET = nullptr;
    QPushButton* SET_TIMER_NET = nullptr;
    QPushButton* SET_COUNTER_NET = nullptr;
    QLineEdit* SERIAL_NBR_NET = nullptr;
    QLineEdit* SPECIAL_ID_NET = nullptr;
    QLineEdit* MAX_NT_USER_NET = nullptr;
    QLineEdit* NT_USER_NET = nullptr;
    QLineEdit* DATA_NET = nullptr;
    QLineEdit* TIMER_NET = nullptr;
    QLineEdit* COUNTER_NET = nullptr;

    QLabel* Label12 = nullptr;
    QLineEdit* txtSafekey1 = nullptr;
    QLabel* Label19 = nullptr;
    QLineEdit* txtSafekey2 = nullptr;
    QLabel* Label20 = nullptr;
    QLineEdit* txtUserkey = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* btnErrorCode = nullptr;
    QLabel* lblErrorCode = nullptr;
    QGroupBox* GroupBox9 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* btnErrorcode2 = nullptr;
    QLabel* lblErrorcode22 = nullptr;
    QGroupBox* GroupBox10 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QLineEdit* txtAnswer = nullptr;
    QGroupBox* GroupBox11 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* txtSetData = nullptr;
    QPushButton* Button4 = nullptr;

    QLabel* Label23 = nullptr;
    QLineEdit* txtServerIP = nullptr;
    QLabel* Label24 = nullptr;
    QLineEdit* txtUserKeyNet = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QLabel* lblErrorNet = nullptr;
    QGroupBox* GroupBox12 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QLineEdit* txtAnswerNet = nullptr;
    QGroupBox* GroupBox13 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QLineEdit* txtSetdataNet = nullptr;
    QPushButton* Button3 = nullptr;

private:
    std::map<QObject*, Handler> m_pageShowHandlers;
    // Each control's place in its container's focus order, as given at creation. Kept here rather
    // than as a dynamic property on each control, which Qt announces with an event per control.
    std::map<const QWidget*, int> m_tabOrder;
};
