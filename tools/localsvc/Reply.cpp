#include "tools/localsvc/Reply.h"

namespace halden::localsvc {

Reply JsonReply(const web::json::value& body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = body.serialize();
    return reply;
}

Reply ErrorReply(int code, const std::string& description, web::json::value extra, int status) {
    extra["error"] = web::json::value::number(code);
    extra["errorDescription"] = web::json::value::string(description);
    return JsonReply(extra, status);
}

}  // namespace halden::localsvc
