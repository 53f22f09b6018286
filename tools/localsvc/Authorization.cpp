/*
 * Turns one Authorization header into its channel, user and token parts. The header is cut at ",
 * ", each piece is matched by scheme, with SSL2 and Basic tried before the general token form, and
 * the combination is checked at the end. Parsing stops at the first bad piece with `problem` set;
 * parts read before it stay filled, so callers have to look at `problem` first.
 */
#include "tools/localsvc/Authorization.h"

#include <vector>

#include "base/Base64.h"
#include "base/Text.h"

namespace halden::localsvc {
namespace {

// The views point into the header's characters and are valid as long as those are. An empty piece,
// as after a trailing ", ", is kept and later refused as an unknown scheme.
std::vector<std::string_view> SplitValues(std::string_view header) {
    std::vector<std::string_view> values;
    while (true) {
        const auto comma = header.find(", ");
        values.push_back(header.substr(0, comma));
        if (comma == std::string_view::npos) {
            return values;
        }
        header.remove_prefix(comma + 2);
    }
}

// Scheme words are compared without regard to case, as HTTP has them.
bool HasScheme(std::string_view value, std::string_view scheme) {
    return EqualsIgnoringCase(value.substr(0, scheme.size()), scheme) &&
           (value.size() == scheme.size() || value[scheme.size()] == ' ');
}

}  // namespace

RequestAuthorization ParseAuthorization(std::string_view header) {
    RequestAuthorization result;
    if (header.empty()) {
        result.problem = "no Authorization header";
        return result;
    }
    for (const std::string_view value : SplitValues(header)) {
        if (HasScheme(value, "SSL2")) {
            if (result.channel) {
                result.problem = "two channel values";
                return result;
            }
            // "SSL2" alone gives an empty credential that still counts as present; the size test
            // keeps substr(5) from throwing on its 4 characters.
            result.channel = std::string(value.size() > 5 ? value.substr(5) : std::string_view{});
        } else if (HasScheme(value, "Basic") && value.size() > 6) {
            const auto decoded = DecodeBase64Strict(value.substr(6));
            // The first two colons split the text, so a password may hold colons itself: "a:b:c:d"
            // gives a, b and "c:d".
            const auto first = decoded ? decoded->find(':') : std::string::npos;
            const auto second = first == std::string::npos ? first : decoded->find(':', first + 1);
            if (second == std::string::npos || result.user) {
                result.problem = "the Basic value is not base64 of userType:user:password";
                return result;
            }
            result.user = RequestAuthorization::User{decoded->substr(0, first),
                                                     decoded->substr(first + 1, second - first - 1),
                                                     decoded->substr(second + 1)};
        } else if (const auto space = value.find(' '); space != std::string_view::npos && space > 0) {
            if (result.token) {
                result.problem = "two token values";
                return result;
            }
            result.token = RequestAuthorization::Token{std::string(value.substr(0, space)),
                                                       std::string(value.substr(space + 1))};
        } else {
            result.problem = "unknown authorization scheme";
            return result;
        }
    }
    if (result.token && (result.channel || result.user)) {
        result.problem = "a token value cannot travel with channel or user values";
    } else if (result.user && !result.channel) {
        result.problem = "the user value must follow the channel value";
    }
    return result;
}

}  // namespace halden::localsvc
