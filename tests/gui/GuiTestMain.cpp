// The GUI tests run with one QApplication for the whole process, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/Resources.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    halden::ui::InitResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
