#include <cpprest/http_client.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service/ProxyConfig.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using platform::SystemProxySettings;

constexpr char kPassword[] = "S3cret-Pw%s";

// Every log entry of the test, without its time prefix and line ending. The entries go to a data folder of
// the test's own.
class LogCapture {
  public:
    std::vector<std::string> lines() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_data.path())) {
            if (entry.path().extension() == ".log") {
                names.push_back(entry.path().string());
            }
        }
        std::sort(names.begin(), names.end());  // a test that runs over midnight writes two days
        std::vector<std::string> lines;
        for (const auto& name : names) {
            std::istringstream content(test::ReadFileBytes(name));
            for (std::string line; std::getline(content, line);) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                lines.push_back(line.size() >= 15 ? line.substr(15) : line);
            }
        }
        return lines;
    }

    std::string text() const {
        std::string all;
        for (const auto& line : lines()) {
            all += line + "\n";
        }
        return all;
    }

  private:
    test::TempDir m_data;
    test::MachineSettingsScope m_settings{{{"PathData", m_data.path()}}};
};

TEST(ParseProxyListTest, TakesTheHostBeforeTheFirstColonAndThePortsLeadingDigits) {
    struct Case {
        const char* list;
        ProxyAddress expected;
    };
    const Case cases[] = {
        {"proxy.example:8080", {"proxy.example", 8080}},
        {"https://proxy.example:8080", {"proxy.example", 8080}},
        {"http://proxy.example:3128/", {"proxy.example", 3128}},
        {"http://https://proxy.example:1", {"proxy.example", 1}},
        {"10.0.0.1:3128", {"10.0.0.1", 3128}},
        // The per-scheme form: everything before the first ":" is the host, the first entry's digits the
        // port.
        {"http=p1.example:8080;https=p2.example:8443", {"http=p1.example", 8080}},
        // No ":" at all: no host and port 0.
        {"proxy.example", {"", 0}},
        {"http://proxy.example", {"", 0}},
        {"", {"", 0}},
        {"proxy.example:", {"proxy.example", 0}},
        {"proxy.example:abc", {"proxy.example", 0}},
        {"proxy.example:80a", {"proxy.example", 80}},
        {":8080", {"", 8080}},
        {"proxy.example:99999999999999", {"proxy.example", INT_MAX}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseProxyList(c.list), c.expected) << c.list;
    }
}

ProxySection Disabled() {
    ProxySection proxy;
    proxy.enabled = false;
    proxy.proxy_host = "proxy.example";
    proxy.proxy_port = 3128;
    return proxy;
}

ProxySection Manual(const std::string& host, int port, const std::string& user, const std::string& password) {
    ProxySection proxy;
    proxy.enabled = true;
    proxy.auto_detect = false;
    proxy.proxy_host = host;
    proxy.proxy_port = port;
    proxy.proxy_userid = user;
    proxy.proxy_passwd = password;
    return proxy;
}

// Automatic detection; the manual values of the page are set too, to show that they are not used.
ProxySection Automatic() {
    ProxySection proxy = Manual("manual.example", 9999, "an.nguyen", kPassword);
    proxy.auto_detect = true;
    return proxy;
}

SystemProxySettings WithList(const std::string& list) {
    SystemProxySettings settings;
    settings.proxyList = list;
    return settings;
}

TEST(MakeClientConfigTest, ChoosesTheProxyAsConfiguredAndLogsEachDecision) {
    struct Expected {
        std::string host;
        int port;
    };
    struct Case {
        const char* name;
        ProxySection proxy;
        std::optional<SystemProxySettings> system;
        std::optional<Expected> proxyAddress;  // nothing: no proxy given to the client
        std::vector<std::string> log;
    };
    SystemProxySettings scriptOnly;
    scriptOnly.autoConfigUrl = "http://wpad.example/proxy.pac";
    SystemProxySettings everything = WithList("proxy.example:8080");
    everything.autoDetect = true;
    everything.autoConfigUrl = "http://wpad.example/proxy.pac";
    everything.bypassList = "<local>;*.example.vn";

    const Case cases[] = {
        {"disabled",
         Disabled(),
         WithList("proxy.example:8080"),
         std::nullopt,
         {"Do not connect through proxy"}},
        {"manual with a password",
         Manual("proxy.example", 3128, "an.nguyen", kPassword),
         std::nullopt,
         Expected{"proxy.example", 3128},
         {"connect through proxy", "manual setting proxy",
          "Current proxy setting: IPAddr: proxy.example, Port: 3128, User: an.nguyen, Password: ********",
          "url: http://proxy.example:3128"}},
        {"manual without a password",
         Manual("10.1.2.3", 8080, "", ""),
         std::nullopt,
         Expected{"10.1.2.3", 8080},
         {"connect through proxy", "manual setting proxy",
          "Current proxy setting: IPAddr: 10.1.2.3, Port: 8080, User: , Password: ",
          "url: http://10.1.2.3:8080"}},
        {"manual with an empty host",
         Manual("", 3128, "an.nguyen", kPassword),
         std::nullopt,
         std::nullopt,
         {"connect through proxy", "manual setting proxy",
          "Current proxy setting: IPAddr: , Port: 3128, User: an.nguyen, Password: ********",
          "Invalid IPAddr: . Do not use proxy"}},
        {"automatic with a scheme prefix",
         Automatic(),
         WithList("https://proxy.example:8080"),
         Expected{"proxy.example", 8080},
         {"connect through proxy", "auto detect proxy",
          "AutoConfigURL (MyProxyConfig.lpszProxy) is: https://proxy.example:8080",
          "Current proxy setting: IPAddr: proxy.example, Port: 8080, User: , Password: ",
          "url: http://proxy.example:8080"}},
        {"automatic with only a script",
         Automatic(),
         scriptOnly,
         std::nullopt,
         {"connect through proxy", "auto detect proxy",
          "AutoConfigURL (MyProxyConfig.lpszAutoConfigUrl) is: http://wpad.example/proxy.pac",
          "Current proxy setting: IPAddr: , Port: 0, User: , Password: ",
          "Invalid IPAddr: . Do not use proxy"}},
        {"automatic, script and list",
         Automatic(),
         everything,
         Expected{"proxy.example", 8080},
         {"connect through proxy", "auto detect proxy",
          "AutoConfigURL (MyProxyConfig.lpszAutoConfigUrl) is: http://wpad.example/proxy.pac",
          "AutoConfigURL (MyProxyConfig.lpszProxy) is: proxy.example:8080",
          "Current proxy setting: IPAddr: proxy.example, Port: 8080, User: , Password: ",
          "url: http://proxy.example:8080"}},
        {"automatic, list without a colon",
         Automatic(),
         WithList("proxy.example"),
         std::nullopt,
         {"connect through proxy", "auto detect proxy",
          "AutoConfigURL (MyProxyConfig.lpszProxy) is: proxy.example",
          "Current proxy setting: IPAddr: , Port: 0, User: , Password: ",
          "Invalid IPAddr: . Do not use proxy"}},
        {"automatic, per-scheme list",
         Automatic(),
         WithList("http=p1.example:8080;https=p2.example:8443"),
         Expected{"http=p1.example", 8080},
         {"connect through proxy", "auto detect proxy",
          "AutoConfigURL (MyProxyConfig.lpszProxy) is: http=p1.example:8080;https=p2.example:8443",
          "Current proxy setting: IPAddr: http=p1.example, Port: 8080, User: , Password: ",
          "url: http://http=p1.example:8080"}},
        {"automatic, the query fails",
         Automatic(),
         std::nullopt,
         std::nullopt,
         {"connect through proxy", "auto detect proxy",
          "Current proxy setting: IPAddr: , Port: 0, User: , Password: ",
          "Invalid IPAddr: . Do not use proxy"}},
        {"automatic, no proxy configured",
         Automatic(),
         SystemProxySettings{},
         std::nullopt,
         {"connect through proxy", "auto detect proxy",
          "Current proxy setting: IPAddr: , Port: 0, User: , Password: ",
          "Invalid IPAddr: . Do not use proxy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int queries = 0;
        ConfigRecord record;
        record.proxy = c.proxy;

        const web::http::client::http_client_config config = MakeClientConfig(record, [&] {
            ++queries;
            return c.system;
        });

        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(queries, c.proxy.enabled && c.proxy.auto_detect ? 1 : 0);
        if (c.proxyAddress) {
            ASSERT_TRUE(config.proxy().is_specified());
            EXPECT_EQ(config.proxy().address().scheme(), "http");
            EXPECT_EQ(config.proxy().address().host(), c.proxyAddress->host);
            EXPECT_EQ(config.proxy().address().port(), c.proxyAddress->port);
            EXPECT_FALSE(config.proxy().credentials().is_set());
        } else {
            EXPECT_TRUE(config.proxy().is_default());
        }
        EXPECT_EQ(config.timeout(), std::chrono::seconds(360));
        EXPECT_TRUE(config.validate_certificates());
        EXPECT_EQ(log.text().find("S3cret"), std::string::npos) << log.text();
    }
}

TEST(MakeClientConfigTest, SetsAHostThatIsNoValidUriHostRatherThanGoingWithoutTheProxy) {
    LogCapture log;
    ConfigRecord record;
    record.proxy = Manual("bad host", 3128, "", "");
    const auto config = MakeClientConfig(record, [] { return std::optional<SystemProxySettings>(); });
    ASSERT_TRUE(config.proxy().is_specified());
    EXPECT_EQ(config.proxy().address().port(), 3128);
    EXPECT_NE(log.text().find("url: http://bad host:3128\n"), std::string::npos) << log.text();
}

// Characters that delimit a URI stay as they are when the whole address is percent-encoded, so hosts that
// hold one were refused a second time, and the exchange ended in a uri_exception before it began.
TEST(MakeClientConfigTest, SetsAHostThatHoldsTheDelimitersOfAUri) {
    const std::pair<const char*, const char*> cases[] = {
        {"proxy#1", "automatic"},        {"proxy?a", "automatic"},
        {"ht/[", "automatic"},           {"[", "automatic"},
        {"fe80::1", "manual"},           {"https://[::1]:8080", "manual"},
        {"proxy.example/a#b", "manual"}, {"a b#c\\x", "manual"},
    };
    for (const auto& [host, mode] : cases) {
        SCOPED_TRACE(std::string(mode) + " " + host);
        LogCapture log;
        ConfigRecord record;
        if (std::string(mode) == "manual") {
            record.proxy = Manual(host, 3128, "", "");
        } else {
            record.proxy.enabled = true;
            record.proxy.auto_detect = true;
        }
        const auto settings = [&host] {
            SystemProxySettings system;
            system.proxyList = std::string(host) + ":3128";
            return std::optional<SystemProxySettings>(system);
        };
        std::optional<web::http::client::http_client_config> config;
        ASSERT_NO_THROW(config = MakeClientConfig(record, settings));
        ASSERT_TRUE(config->proxy().is_specified());
        EXPECT_EQ(config->proxy().address().port(), 3128);
    }
}

TEST(QueryUserProxySettingsTest, TakesTheFirstProxyVariableThatIsSetInTheOrderOfTheDesign) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> proxyList;
        std::optional<std::string> bypassList;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{{"HTTP_PROXY", "d:4"}}, "d:4", std::nullopt},
        {{{"http_proxy", "c:3"}, {"HTTP_PROXY", "d:4"}}, "c:3", std::nullopt},
        {{{"HTTPS_PROXY", "b:2"}, {"http_proxy", "c:3"}}, "b:2", std::nullopt},
        {{{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}, {"http_proxy", "c:3"}}, "a:1", std::nullopt},
        {{{"https_proxy", ""}, {"http_proxy", "c:3"}}, "c:3", std::nullopt},
        {{{"http_proxy", "http://bob:s3cret@proxy.example:3128/"}},
         "http://proxy.example:3128/",
         std::nullopt},
        {{{"http_proxy", "bob@proxy.example:3128"}}, "proxy.example:3128", std::nullopt},
        {{{"http_proxy", "http://proxy.example:3128/a@b"}}, "http://proxy.example:3128/a@b", std::nullopt},
        {{{"NO_PROXY", "localhost"}}, std::nullopt, "localhost"},
        {{{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "localhost"}}, std::nullopt, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        test::EnvironmentScope environment(test::kProxyVariables, c.environment);
        const auto settings = platform::QueryUserProxySettings();
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->proxyList, c.proxyList) << c.proxyList.value_or("(none)");
        EXPECT_EQ(settings->bypassList, c.bypassList);
        EXPECT_FALSE(settings->autoDetect);
        EXPECT_FALSE(settings->autoConfigUrl.has_value());
    }
}

TEST(MakeClientConfigTest, UsesTheSessionsProxyByDefaultAndNeverLogsItsCredentials) {
    test::EnvironmentScope environment(test::kProxyVariables,
                                       {{"https_proxy", "http://bob:s3cret@proxy.example:3128/"}});
    LogCapture log;
    ConfigRecord record;
    record.proxy.enabled = true;
    record.proxy.auto_detect = true;

    const auto config = MakeClientConfig(record);

    ASSERT_TRUE(config.proxy().is_specified());
    EXPECT_EQ(config.proxy().address().host(), "proxy.example");
    EXPECT_EQ(config.proxy().address().port(), 3128);
    EXPECT_FALSE(config.proxy().credentials().is_set());
    EXPECT_NE(log.text().find("url: http://proxy.example:3128\n"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("bob"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace halden
