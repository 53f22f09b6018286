/*
 * Builds JSON answers and bends finished ones for fault scenarios. JsonReply and ErrorReply
 * serialize a value into the body, and Shaped later works on that text, leaving status, delay and
 * connection flags as they were.
 */
#include "tools/localsvc/Reply.h"

#include <system_error>

namespace halden::localsvc {
namespace {

using web::json::value;

// Arrays and objects keep their shape; what they hold is retyped all the way down, so that a reader that
// checks types finds nothing it can take.
value Retype(const value& json) {
    if (json.is_string()) {
        // Counts code units, not letters: "abc" becomes 3.
        return value::number(static_cast<int>(json.as_string().size()));
    }
    if (json.is_number()) {
        return value::string(json.serialize());
    }
    if (json.is_array()) {
        value array = value::array(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            array[i] = Retype(json.at(i));
        }
        return array;
    }
    if (json.is_object()) {
        value object = value::object();
        for (const auto& [key, member] : json.as_object()) {
            object[key] = Retype(member);
        }
        return object;
    }
    // Booleans and null pass through unchanged.
    return json;
}

}  // namespace

Reply JsonReply(const web::json::value& body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = body.serialize();
    return reply;
}

Reply ErrorReply(int code, const std::string& description, web::json::value extra, int status) {
    // Set after the caller's members, so these two replace any of the same name in `extra`.
    extra["error"] = web::json::value::number(code);
    extra["errorDescription"] = web::json::value::string(description);
    return JsonReply(extra, status);
}

Reply Shaped(Reply reply, ReplyShape shape) {
    switch (shape) {
        case ReplyShape::kAsIs:
            break;
        case ReplyShape::kRetyped: {
            std::error_code parseError;
            // The error_code overload reports bad JSON without throwing, and such a body then
            // stays as it is.
            const value json = value::parse(reply.body, parseError);
            if (!parseError) {
                reply.body = Retype(json).serialize();
            }
            break;
        }
        case ReplyShape::kTruncated:
            // Five bytes become two, one becomes none, and an empty body stays empty.
            reply.body.resize(reply.body.size() > 1 ? reply.body.size() / 2 : 0);
            break;
    }
    return reply;
}

}  // namespace halden::localsvc
