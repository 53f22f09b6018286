#include "app/CHaldenManagerApp.h"

#include <QApplication>
#include <memory>

#include "app/CHaldenManagerDlg.h"
#include "app/ExitSequence.h"
#include "app/TerminationSignals.h"
#include "config/ConfigFile.h"
#include "config/ConfigStore.h"
#include "credentials/CertificateStores.h"
#include "platform/Process.h"
#include "platform/Relaunch.h"
#include "ui/RunUntilDone.h"

namespace halden {

int CHaldenManagerApp::InitInstance() {
    const bool relaunched = platform::HasRestartSwitch(m_arguments);
    if (relaunched) {
        platform::WaitForRelaunch();
    }
    QApplication::setQuitOnLastWindowClosed(false);

    // A relaunched instance waits here for its predecessor to end; any other second instance leaves
    // at once, without a word.
    const std::unique_ptr<platform::NamedMutex> instance = platform::ClaimInstance(relaunched);
    if (!instance) {
        return 0;
    }
    RemoveInterruptedSaves();  // each temporary file of a save cut short holds the tokens

    // The end of the desktop session (or a plain kill) ends the main window as Quit would, so that the
    // exit sequence still runs. A signal that comes before the window exists waits in the handler's pipe
    // until the event loop runs.
    CHaldenManagerDlg* running = nullptr;
    TerminationSignals termination([&running] {
        if (running != nullptr) {
            running->EndFromOutside();
        }
    });

    ConfigRecord record;
    LoadConfig(record);
    // What a crashed run left in the stores goes before the main window opens.
    SweepStaleCertificates(record);

    const FileConfigStore store = FileConfigStore::OfMachine();
    const SystemClock clock;
    {
        CHaldenManagerDlg mainWindow(Context{store, clock});
        running = &mainWindow;
        ui::RunUntilDone(mainWindow);
        running = nullptr;
    }

    RunExitSequence(record);
    return 0;
}

}  // namespace halden
