#include "app/ExitSequence.h"

#include "config/ConfigFile.h"

namespace halden {

void RunExitSequence(ConfigRecord& record) {
    LoadConfig(record);
    record.certStorage.clear();
    SaveConfig(record);
}

}  // namespace halden
