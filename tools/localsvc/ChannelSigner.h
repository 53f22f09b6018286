#pragma once

#include <ctime>
#include <string>

#include "tools/localsvc/ChannelAuth.h"

namespace halden::localsvc {

// Builds the channel credential the way the manager's client does, so that tests of the service can sign
// their requests: the base64 of user ":" userpw ":" sig ":" timestamp ":" signatureText, with the timestamp
// `now` followed by "000" and the signature made with the key of the PKCS #12 container (SHA-1).
// Returns the text that follows "SSL2 ". Throws std::runtime_error when the container does not open with
// `p12Password` or the key cannot sign.
std::string BuildTestChannelCredential(const ChannelAccount& channel, const std::string& p12Base64,
                                       const std::string& p12Password, std::time_t now);

}  // namespace halden::localsvc
