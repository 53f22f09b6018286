#pragma once

#include <cstdint>

#include "session/Context.h"
#include "settings/ChannelSettings.h"

namespace halden {

class CallWaiter;
class UserInterface;

enum class ChannelTestOutcome {
    kEmptyField,    // a field is empty or only white space: text 289, nothing sent
    kBadContainer,  // the container does not open with its password or cannot sign: text 290, nothing sent
    kNoReply,       // no usable answer: text 226
    kRefused,       // the service refused the channel: its report
    kAccepted,      // the service signed the relying party in: text 288
};

// The page's TEST: a relying-party sign-in with the fields as typed and nothing else of the saved record,
// so its proxy is the default one (the session's) whatever the file holds. Every outcome is shown in the
// language `langId`; nothing is saved, and the token of an accepted test is dropped. Run it off the GUI
// thread; the exchange runs in `waiter` (the please-wait window) when there is one.
ChannelTestOutcome TestChannel(const Context& context, UserInterface& ui, CallWaiter* waiter,
                               const ChannelFields& fields, std::int32_t langId);

}  // namespace halden
