#pragma once

#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"

namespace halden {

// What the process does on its way out: everything the windows saved stays in the file except the
// credentials, and the provider-bound certificates leave the stores, so that the provider module finds
// none while the manager is not running.
void RunExitSequence(const ConfigStore& config, ConfigRecord& record);

}  // namespace halden
