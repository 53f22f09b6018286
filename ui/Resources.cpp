#include "ui/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace halden::ui {

void InitResources() {
    InitIconResources();
}

}  // namespace halden::ui
