// halden-localsvc: the local stand-in of the remote signing service.
//   halden-localsvc [--listen HOST:PORT] [--tls DIR] [--scenario FILE]
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/localsvc/LocalService.h"
#include "tools/localsvc/Scenario.h"

namespace {

int Usage() {
    std::cerr << "usage: halden-localsvc [--listen HOST:PORT] [--tls DIR] [--scenario FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread exists, so every thread inherits the mask and the signals wait for the
    // main thread's sigwait: a handler that ran on a busy listener thread would leave the main thread asleep.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    halden::localsvc::ListenOptions options;
    std::string scenarioPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const std::string next = argv[++i];
        if (arg == "--listen") {
            const auto colon = next.rfind(':');
            if (colon == std::string::npos) {
                return Usage();
            }
            options.host = next.substr(0, colon);
            try {
                options.port = std::stoi(next.substr(colon + 1));
            } catch (...) {
                return Usage();
            }
        } else if (arg == "--tls") {
            options.tlsDir = next;
        } else if (arg == "--scenario") {
            scenarioPath = next;
        } else {
            return Usage();
        }
    }
    try {
        halden::localsvc::Scenario scenario = scenarioPath.empty()
                                                  ? halden::localsvc::Scenario{}
                                                  : halden::localsvc::LoadScenarioFile(scenarioPath);
        halden::localsvc::LocalService service(std::move(scenario));
        service.Start(options);
        std::cout << "listening on " << service.serviceUrl() << std::endl;
        if (!service.caFile().empty()) {
            std::cout << "clients trust " << service.caFile() << std::endl;
        }
        std::cout << "phone page: " << service.origin() << "/_control/phone" << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Every request gets its answer; the connections end with the process. Closing the listener
        // instead would race with connections it accepts meanwhile, which it neither closes nor survives.
        service.FinishRequests();
        std::cout.flush();
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::cerr << "halden-localsvc: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
