#include <QApplication>
#include <string>
#include <vector>

#include "app/CHaldenManagerApp.h"
#include "base/SafeFile.h"
#include "service/CallService.h"
#include "ui/Resources.h"

int main(int argc, char* argv[]) {
    halden::IgnoreFileSizeSignal();  // a file-size limit fails a save cleanly instead of killing us mid-way
    halden::SizeServiceThreadPool(2);
    QApplication application(argc, argv);
    halden::ui::InitResources();
    QApplication::setApplicationName(QStringLiteral("Halden Manager"));
    std::vector<std::string> arguments(argv + 1, argv + argc);
    halden::CHaldenManagerApp program(std::move(arguments));
    return program.InitInstance();
}
