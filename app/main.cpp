#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "app/CHaldenManagerApp.h"
#include "app/CommandLine.h"
#include "app/ProgramVersion.h"
#include "base/SafeFile.h"
#include "service/CallService.h"
#include "ui/Resources.h"

int main(int argc, char* argv[]) {
    // Answered before anything needs a display or the instance lock.
    const halden::CommandLine asked =
        halden::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (asked.request == halden::CommandLine::Request::kHelp) {
        std::cout << halden::HelpText();
        return 0;
    }
    if (asked.request == halden::CommandLine::Request::kVersion) {
        std::cout << halden::VersionLine() << '\n';
        return 0;
    }

    halden::IgnoreFileSizeSignal();  // a file-size limit fails a save cleanly instead of killing us mid-way
    halden::SizeServiceThreadPool(2);
    QApplication application(argc, argv);
    // Qt has taken its own options (-platform, -display and the like) out of argv by now.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const halden::CommandLine left = halden::ReadCommandLine(arguments);
        left.request == halden::CommandLine::Request::kRefused) {
        std::cerr << halden::RefusalText(left);
        return halden::kRefusedStatus;
    }
    halden::ui::InitResources();
    QApplication::setApplicationName(QStringLiteral("Halden Manager"));
    halden::CHaldenManagerApp program(std::move(arguments), asked.intoTray);
    return program.InitInstance();
}
