#pragma once

#include <string>
#include <vector>

namespace halden {

// The process frame: one instance per user session, the main window for the rest of the process, and
// the exit sequence on the way out.
class CHaldenManagerApp {
  public:
    // `intoTray`: the first window stays hidden in the tray (the start of the desktop session).
    CHaldenManagerApp(std::vector<std::string> arguments, bool intoTray)
        : m_arguments(std::move(arguments)), m_intoTray(intoTray) {}

    // Runs the whole life of the process after the QApplication exists; returns the exit code.
    int InitInstance();

  private:
    std::vector<std::string> m_arguments;
    bool m_intoTray;
};

}  // namespace halden
