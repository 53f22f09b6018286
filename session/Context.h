#pragma once

#include "config/ConfigStore.h"
#include "session/Clock.h"

namespace halden {

// The world every flow and window works in, built once by the program and handed down through
// constructors: the configuration store and the clock. The certificate stores and the provider registry
// stay machine-wide on purpose: the provider module finds them through the same machine settings.
struct Context {
    const ConfigStore& config;
    const Clock& clock;
};

}  // namespace halden
