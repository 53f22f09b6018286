/*
 * Runs a local event loop that only the dialog's finished signal quits, then returns the dialog's
 * result.
 */
#include "ui/RunUntilDone.h"

#include <QEventLoop>

namespace halden::ui {

int RunUntilDone(QDialog& window, FirstShowing first) {
    QEventLoop loop;
    QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    if (first == FirstShowing::kShown) {
        window.show();
    }
    loop.exec();
    return window.result();
}

}  // namespace halden::ui
