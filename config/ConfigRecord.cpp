/*
 * Fills the four channel credentials that have no default in the header from the embedded built-in
 * values.
 */
#include "config/ConfigRecord.h"

#include "halden_config_embedded.h"

namespace halden {

RestApiSection::RestApiSection()
    : channel_sig(builtin::ChannelSig()),
      channel_userpw(builtin::ChannelUserpw()),
      channel_p12_data(builtin::ChannelP12Data()),
      channel_p12_pw(builtin::ChannelP12Pw()) {}

}  // namespace halden
