#pragma once

#include <string>
#include <vector>

namespace halden {

inline constexpr char kTraySwitch[] = "--tray";

// What the arguments after the program's name ask for. "--Restart" (anywhere, also inside a longer
// argument) marks a relaunch and is a plain run here; "--tray" is a run that keeps the first window in
// the tray; "--help" and "--version" ask for a text and the end; anything else is refused.
struct CommandLine {
    enum class Request { kRun, kHelp, kVersion, kRefused };

    Request request = Request::kRun;
    std::string refused;    // the first argument that is none of ours, for kRefused
    bool intoTray = false;  // a run that starts hidden in the tray (the start of the desktop session)
};

// "--help" or "--version" anywhere wins (the first of them); otherwise the first unknown argument refuses
// the whole command line.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// What "--help" prints.
std::string HelpText();

// What a refused command line prints on the error output.
std::string RefusalText(const CommandLine& commandLine);

// The exit status of a refused command line.
inline constexpr int kRefusedStatus = 2;

}  // namespace halden
