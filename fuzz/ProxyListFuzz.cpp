// The proxy list of the user's Internet settings, from the text to the client configuration that an
// exchange with the service is made with.
#include <cpprest/http_client.h>

#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "config/ConfigRecord.h"
#include "service/ProxyConfig.h"

namespace {

// A control character no log text has, so that only the list could bring the password's text into the
// log.
constexpr char kPassword[] = "\x01S3cret";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halden::fuzz::SetUpWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string list(halden::fuzz::Bytes(data, size));
    const halden::ProxyAddress address = halden::ParseProxyList(list);
    FUZZ_CHECK(address.port >= 0);
    FUZZ_CHECK(address.host.find(':') == std::string::npos);
    FUZZ_CHECK(address.host.size() <= list.size());

    // The list as the automatic settings give it: the client must come out configured, whatever it says.
    halden::ConfigRecord record;
    record.proxy.enabled = true;
    record.proxy.auto_detect = true;
    const auto query = [&list]() -> std::optional<halden::platform::SystemProxySettings> {
        halden::platform::SystemProxySettings settings;
        settings.proxyList = list;
        return settings;
    };
    const web::http::client::http_client_config config = halden::MakeClientConfig(record, query);
    FUZZ_CHECK(config.timeout<std::chrono::seconds>() == halden::kServiceTimeout);
    FUZZ_CHECK(config.proxy().is_specified() == !address.host.empty());

    // The same text typed as the host of a manual proxy with credentials: the password never reaches the
    // log, and the proxy is set with the port the user gave.
    record.proxy.auto_detect = false;
    record.proxy.proxy_host = list;
    record.proxy.proxy_port = 3128;
    record.proxy.proxy_userid = "user";
    record.proxy.proxy_passwd = kPassword;
    const web::http::client::http_client_config manual = halden::MakeClientConfig(record, query);
    FUZZ_CHECK(manual.proxy().is_specified() == !list.empty());
    FUZZ_CHECK(list.empty() || manual.proxy().address().port() == 3128);
    const std::string log = halden::fuzz::TakeLog();
    FUZZ_CHECK(log.find(kPassword) == std::string::npos || list.find('\x01') != std::string::npos);
    return 0;
}
