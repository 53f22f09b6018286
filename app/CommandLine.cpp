/*
 * Reads the arguments into one CommandLine value and supplies the texts printed for it. The
 * arguments are taken in order: a question for help or the version returns from the loop at once,
 * while the tray switch and a refusal are only noted and the loop goes on. The main function reads
 * twice: before Qt starts it acts on the questions alone, and a refusal counts only in the second
 * reading, after Qt has removed its own options.
 */
#include "app/CommandLine.h"

#include "platform/Process.h"

namespace halden {

namespace {

// Starts from a fresh value, so that a tray switch or a refusal noted earlier in the loop does not
// show up in the answer.
CommandLine Answering(CommandLine::Request question) {
    CommandLine answering;
    answering.request = question;
    return answering;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            return Answering(CommandLine::Request::kHelp);
        }
        if (argument == "--version") {
            return Answering(CommandLine::Request::kVersion);
        }
        if (argument == kTraySwitch) {
            result.intoTray = true;
            continue;
        }
        const bool ours = argument.find(platform::kRestartSwitch) != std::string::npos;
        // Only the first unknown argument is kept: "a b" refuses "a". The loop must go on after
        // it, because a later "--help" still wins.
        if (!ours && result.request == CommandLine::Request::kRun) {
            result.request = CommandLine::Request::kRefused;
            result.refused = argument;
        }
    }
    return result;
}

std::string HelpText() {
    return "Usage: halden-manager [--tray | --help | --version]\n"
           "\n"
           "Signs you in to the remote signing service and keeps your signing credentials in the\n"
           "certificate stores while it runs. It lives in the notification area. One instance runs per\n"
           "user session: starting it again brings the running instance's window forward.\n"
           "\n"
           "  --tray       start in the notification area without showing a window; the tray icon\n"
           "               shows it (the desktop session starts the program this way). When no\n"
           "               notification area turns up within 10 seconds, the window shows after all.\n"
           "               With the program already running, it leaves it as it is.\n"
           "  --help       show this text and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "The program starts itself again with \"--Restart\" after a language change or a sign-out;\n"
           "that instance waits until the one before it has ended.\n";
}

std::string RefusalText(const CommandLine& commandLine) {
    // An empty argument is reported as an unexpected argument, not as an option.
    const bool option = !commandLine.refused.empty() && commandLine.refused[0] == '-';
    return std::string("halden-manager: ") + (option ? "unknown option: " : "unexpected argument: ") +
           commandLine.refused + "\nTry 'halden-manager --help'.\n";
}

}  // namespace halden
