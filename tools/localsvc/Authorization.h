#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halden::localsvc {

// The "Authorization" header as the manager sends it: one or two values joined by ", " — the channel
// value "SSL2 <credential>" first, then the user value "Basic <base64 of userType:user:password>" — or a
// single token value "<tokenType> <token>".
struct RequestAuthorization {
    struct User {
        std::string userType;
        std::string user;
        std::string password;
    };
    struct Token {
        std::string scheme;
        std::string value;
    };

    std::optional<std::string> channel;  // the credential after "SSL2 ", possibly empty
    std::optional<User> user;
    std::optional<Token> token;
    std::string problem;  // why the header could not be read; empty when it could
};

RequestAuthorization ParseAuthorization(std::string_view header);

}  // namespace halden::localsvc
