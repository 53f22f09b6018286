#include "app/ExitSequence.h"

#include "credentials/CertificateStores.h"

namespace halden {

void RunExitSequence(const ConfigStore& config, ConfigRecord& record) {
    static_cast<void>(config.Load(record));  // unreadable: an empty list is saved all the same
    record.certStorage.clear();
    // Nobody is left to tell at the exit; the sweep below empties the stores all the same.
    static_cast<void>(config.Save(record));
    SweepStaleCertificates(record);
}

}  // namespace halden
