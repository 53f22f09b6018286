#pragma once

#include <ctime>
#include <string>

namespace halden {

struct ConfigRecord;

// The credential that proves the relying party to the service (the "SSL2" authorization): the base64 of
//   channel_username ":" channel_userpw ":" channel_sig ":" timestamp ":" signature
// where timestamp is the seconds since 1970 followed by "000", and signature is the base64, in lines of
// 72 characters each ending in a line feed, of an SHA-1 signature over the first four values joined,
// made with the key of the channel's PKCS #12 container. Empty when the container does not open
// ("Error parsing PKCS#12 file" in the log) or signing fails.
std::string BuildChannelCredential(const ConfigRecord& record, std::time_t now = std::time(nullptr));

}  // namespace halden
