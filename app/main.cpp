#include <QApplication>

#include <string>
#include <vector>

#include "app/CHaldenManagerApp.h"
#include "ui/Resources.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    halden::ui::InitResources();
    QApplication::setApplicationName(QStringLiteral("Halden Manager"));
    std::vector<std::string> arguments(argv + 1, argv + argc);
    halden::CHaldenManagerApp program(std::move(arguments));
    return program.InitInstance();
}
