#pragma once

#include <string>
#include <vector>

namespace halden {

// The process frame: one instance per user session, the main window for the rest of the process, and
// the exit sequence on the way out.
class CHaldenManagerApp {
  public:
    explicit CHaldenManagerApp(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

    // Runs the whole life of the process after the QApplication exists; returns the exit code.
    int InitInstance();

  private:
    std::vector<std::string> m_arguments;
};

}  // namespace halden
