// Reply bodies of the signing service, from the JSON text through ParseReply, as CallService reads them.
#include <cpprest/json.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "service/ServiceReply.h"

namespace {

using web::json::value;

// Every field of a reply set, so that a parse that forgets to reset one shows.
halden::ServiceReply Stale() {
    halden::ServiceReply reply;
    reply.error = 99;
    reply.accessToken = "stale";
    reply.certs.resize(2);
    reply.cert.certificates = {"stale"};
    reply.authModes = {"stale"};
    reply.sso.clientSecret = "stale";
    reply.ssoEnabled = true;
    reply.tempLockoutDuration = 5;
    return reply;
}

// Only a json_exception may leave ParseReply; anything else reaches the caller unreported.
bool Parse(halden::ServiceReply& reply, const value& json) {
    try {
        halden::ParseReply(reply, json);
        return true;
    } catch (const web::json::json_exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code error;
    const value json = value::parse(std::string(halden::fuzz::Bytes(data, size)), error);
    if (error) {
        return 0;
    }
    halden::ServiceReply fresh;
    const bool parsed = Parse(fresh, json);

    halden::ServiceReply reused = Stale();
    FUZZ_CHECK(Parse(reused, json) == parsed);
    if (!parsed) {
        return 0;
    }
    FUZZ_CHECK(reused == fresh);
    if (!json.is_object()) {
        FUZZ_CHECK(fresh == halden::ServiceReply{});
    }
    // Lists are read whole or not at all.
    if (json.is_object() && json.has_array_field("certs")) {
        FUZZ_CHECK(fresh.certs.size() == json.at("certs").size());
    }
    return 0;
}
