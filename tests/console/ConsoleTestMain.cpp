// The console suites run on the real widgets, on the offscreen platform, in one application.

#include "gui/Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    testing::InitGoogleTest(&argc, argv);
    yelk::gui::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
