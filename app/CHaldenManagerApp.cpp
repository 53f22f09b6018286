#include "app/CHaldenManagerApp.h"

#include <QApplication>
#include <memory>

#include "app/CHaldenManagerDlg.h"
#include "app/ExitSequence.h"
#include "app/ShowRequests.h"
#include "app/TerminationSignals.h"
#include "config/ConfigStore.h"
#include "credentials/CertificateStores.h"
#include "platform/InstanceChannel.h"
#include "platform/Process.h"
#include "platform/Relaunch.h"
#include "session/Context.h"
#include "ui/RunUntilDone.h"

namespace halden {

namespace {

// How long a second start waits for the running instance to take its request.
constexpr std::chrono::seconds kShowRequestLimit{5};

}  // namespace

int CHaldenManagerApp::InitInstance() {
    const bool relaunched = platform::HasRestartSwitch(m_arguments);
    if (relaunched) {
        platform::WaitForRelaunch();
    }
    QApplication::setQuitOnLastWindowClosed(false);

    // A relaunched instance waits here for its predecessor to end; any other second instance asks the
    // running one to show its window and leaves at once, without a word. A start into the tray asks
    // nothing: the session's start finds the program running and leaves it as it is.
    const std::unique_ptr<platform::NamedMutex> instance = platform::ClaimInstance(relaunched);
    if (!instance) {
        if (!relaunched && !m_intoTray) {
            static_cast<void>(platform::AskToShow(platform::kInstanceMutexName, kShowRequestLimit));
        }
        return 0;
    }
    // The main window, once it runs; the requests of later starts and the end of the session reach it.
    CHaldenManagerDlg* running = nullptr;
    auto showRequests = std::make_unique<ShowRequests>(
        platform::InstanceChannel::Listen(platform::kInstanceMutexName), [&running] {
            if (running != nullptr) {
                running->ShowOnRequest();
            }
        });

    // The one context of the process: the machine's configuration file and the system clock.
    const FileConfigStore store = FileConfigStore::OfMachine();
    const SystemClock clock;
    const Context context{store, clock};
    store.RemoveInterruptedSaves();  // each temporary file of a save cut short holds the tokens

    // The end of the desktop session (or a plain kill) ends the main window as Quit would, so that the
    // exit sequence still runs. A signal that comes before the window exists waits in the handler's pipe
    // until the event loop runs.
    TerminationSignals termination([&running] {
        if (running != nullptr) {
            running->EndFromOutside();
        }
    });

    ConfigRecord record;
    static_cast<void>(store.Load(record));  // unreadable: no credentials, so every bound one is stale
    // What a crashed run left in the stores goes before the main window opens.
    SweepStaleCertificates(record);

    {
        CHaldenManagerDlg mainWindow(context);
        running = &mainWindow;
        if (m_intoTray) {
            mainWindow.StartInTray();
        }
        ui::RunUntilDone(mainWindow, m_intoTray ? ui::FirstShowing::kHidden : ui::FirstShowing::kShown);
        running = nullptr;
    }
    // A start during the exit sequence finds nobody to ask and leaves as before.
    showRequests.reset();

    RunExitSequence(store, record);
    return 0;
}

}  // namespace halden
