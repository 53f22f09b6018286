#include "app/ExitSequence.h"

#include "config/ConfigFile.h"
#include "credentials/CertificateStores.h"

namespace halden {

void RunExitSequence(ConfigRecord& record) {
    LoadConfig(record);
    record.certStorage.clear();
    SaveConfig(record);
    SweepStaleCertificates(record);
}

}  // namespace halden
