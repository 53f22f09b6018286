#include "app/ExitSequence.h"

#include "config/ConfigFile.h"
#include "credentials/CertificateStores.h"

namespace halden {

void RunExitSequence(ConfigRecord& record) {
    LoadConfig(record);
    record.certStorage.clear();
    // Nobody is left to tell at the exit; the sweep below empties the stores all the same.
    static_cast<void>(SaveConfig(record));
    SweepStaleCertificates(record);
}

}  // namespace halden
