#include "ui/RunUntilDone.h"

#include <QEventLoop>

namespace halden::ui {

int RunUntilDone(QDialog& window) {
    QEventLoop loop;
    QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    return window.result();
}

}  // namespace halden::ui
