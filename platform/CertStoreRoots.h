#pragma once

#include <optional>
#include <string>

#include "platform/CertStore.h"

// Where the stores of each location live. Only the store itself (CertStore.cpp) uses this.
namespace halden::platform::certstore {

// The folder holding every store of `location`: the machine settings' CertStoreUserRoot or
// CertStoreMachineRoot, else $XDG_DATA_HOME/halden-manager/certstores for the current user and
// /var/lib/halden-manager/certstores for the local machine.
std::string Root(StoreLocation location);

// The folder name of the store `name`; nullopt for a name that would leave the root. The system stores'
// names are matched regardless of case, as Windows does ("my" is "My").
std::optional<std::string> StoreFolderName(const std::string& name);

}  // namespace halden::platform::certstore
