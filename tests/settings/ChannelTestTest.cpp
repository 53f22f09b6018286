// The channel test of the service and channel page against the local service, over HTTP and HTTPS: what
// goes out, what the user is told for each answer, and that nothing is saved or logged that should not be.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/LanguageTable.h"
#include "session/Reports.h"
#include "settings/ChannelTest.h"
#include "support/ChannelContainers.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using test::ChannelContainers;

// Runs TestChannel with different channel fields against a local service and checks the outcome,
// the one message box and the requests that arrived. The tests cover calls that are answered,
// fields left empty, and calls that bring no usable answer. Each test starts its service first and
// then sets the machine settings, because the CA file is known only once the service exists.
// Expected texts come from the language table through Text, so the message numbers are what is
// tested.
std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

class ChannelTestTest : public ::testing::Test {
  protected:
    ChannelTestTest() { ResetLanguageTable(); }
    ~ChannelTestTest() override { ResetLanguageTable(); }

    // Machine settings for one service: the data folder, the language files and, for HTTPS, its CA.
    std::map<std::string, std::string> Settings(const std::string& caFile = {}) const {
        std::map<std::string, std::string> values = {{"PathData", m_data.path()},
                                                     {"Path", HALDEN_SOURCE_DIR "/resources"}};
        // Without a file the key is left out altogether, so the program is given no CA for the
        // service; the last test uses this to have an HTTPS certificate rejected.
        if (!caFile.empty()) {
            values["ServiceCAFile"] = caFile;
        }
        return values;
    }

    // The demo channel, pointed at `service`.
    static ChannelFields DemoFields(test::LocalServiceClient& service) {
        // A default record supplies a complete set of fields, so a test changes only the ones it
        // is about.
        ChannelFields fields = ChannelFieldsOf(ConfigRecord{});
        fields.serviceUrl = service.service().serviceUrl();
        return fields;
    }

    // The requests the service got since the last call.
    static std::vector<web::json::value> Requests(test::LocalServiceClient& service) {
        std::vector<web::json::value> requests;
        const web::json::value log = service.Control("GET", "/requests").json.at("requests");
        for (const web::json::value& request : log.as_array()) {
            requests.push_back(request);
        }
        // Emptying the log after each reading lets every case see only its own requests.
        service.Control("POST", "/requests/clear");
        return requests;
    }

    test::TempDir m_data;
    // The texts are read before a test's own settings are in place.
    test::MachineSettingsScope m_texts{{{"Path", HALDEN_SOURCE_DIR "/resources"}}};
    // Keeps a proxy set on the machine that runs the tests from taking the calls meant for the
    // local service.
    test::EnvironmentScope m_noSessionProxy{test::kProxyVariables, {}};
    test::TestContext m_context{m_data.path()};
};

// Expects exactly one box and compares its message, caption and icon. When the count is wrong,
// ASSERT_EQ leaves only this helper, and the caller goes on with its next check.
void ExpectOneBox(const test::ScriptedUserInterface& user, const std::string& message, int caption,
                  MessageIcon icon) {
    const std::vector<MessageBoxRequest> boxes = user.messages();
    ASSERT_EQ(boxes.size(), 1u);
    // The box receives its message in HTML form, so the plain text goes through the same
    // conversion before it is compared.
    EXPECT_EQ(boxes[0].message, MessageBoxHtml(message));
    EXPECT_EQ(boxes[0].caption, Text(caption));
    EXPECT_EQ(boxes[0].icon, icon);
}

TEST_F(ChannelTestTest, EveryContainerGetsItsAnswerOverHttpAndHttps) {
    const ChannelContainers containers;
    // The test must ignore what the file holds: a proxy that leads nowhere, Vietnamese, another service.
    ConfigRecord saved;
    // Each of these values would spoil a case if the channel test used it: the proxy and the
    // service address lead away from the local service, and the language would change the texts
    // and the "lang" field of the request.
    saved.proxy = {true, false, "127.0.0.1", 9, "", ""};
    saved.language.langId = kLangIdVietnamese;
    saved.restAPI.service_url = "http://127.0.0.1:9/pellin/v1";
    ASSERT_TRUE(m_context.Save(saved));
    // Read after the save, so that any later difference comes from the channel test.
    const std::string savedBytes = test::ReadFileBytes(m_context.configPath());

    struct Case {
        const char* name;
        std::string p12;
        std::string password;
        ChannelTestOutcome outcome;
        std::string message;
        int caption;
        MessageIcon icon;
    };
    // A wrong password is found before anything is sent. The stranger's container opens with its
    // password, so its request goes out and the service refuses it; the box then shows a message
    // of its own, not a text from the table. An accepted test uses caption 92 and the failures use
    // 91.
    const Case cases[] = {
        {"demo container", ChannelContainers::DemoBase64(), ChannelContainers::Password(),
         ChannelTestOutcome::kAccepted, Text(288), 92, MessageIcon::kInformation},
        {"legacy container", ChannelContainers::Base64Of(containers.legacyFile()),
         ChannelContainers::Password(), ChannelTestOutcome::kAccepted, Text(288), 92,
         MessageIcon::kInformation},
        {"wrong container password", ChannelContainers::DemoBase64(), "not-the-password",
         ChannelTestOutcome::kBadContainer, Text(290), 91, MessageIcon::kError},
        {"container the service does not know", ChannelContainers::Base64Of(containers.strangerFile()),
         ChannelContainers::Password(), ChannelTestOutcome::kRefused,
         "The relying party is not authorized: bad signature", 91, MessageIcon::kError},
    };
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "HTTPS" : "HTTP");
        // Declared before the service so that it is destroyed after it: the folder must last as
        // long as the HTTPS service that was started with it.
        const test::TempDir tls;
        // The two ways of starting need different constructor arguments; emplace builds either one
        // in place, without a copy or a move.
        std::optional<test::LocalServiceClient> started;
        if (https) {
            started.emplace(test::LocalServiceClient::DemoScenarioPath(), tls.path());
        } else {
            started.emplace();
        }
        test::LocalServiceClient& service = *started;
        const test::MachineSettingsScope settings(Settings(service.service().caFile()));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ChannelFields fields = DemoFields(service);
            fields.p12Data = c.p12;
            fields.p12Password = c.password;
            // ExpectOneBox counts every box the object has seen, so each case needs a new one.
            test::ScriptedUserInterface user(m_context.store());

            EXPECT_EQ(TestChannel(m_context, user, nullptr, fields, kLangIdEnglish), c.outcome);

            ExpectOneBox(user, c.message, c.caption, c.icon);
            const std::vector<web::json::value> requests = Requests(service);
            if (c.outcome == ChannelTestOutcome::kBadContainer) {
                EXPECT_TRUE(requests.empty()) << "nothing goes out without a credential";
                continue;
            }
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].at("path").as_string(), "/pellin/v1/auth/login");
            // The service masks the credential, so only the scheme can be compared.
            EXPECT_EQ(requests[0].at("headers").at("Authorization").as_string(), "SSL2 ***");
            const web::json::value body = web::json::value::parse(requests[0].at("body").as_string());
            // The language comes from the argument of TestChannel, not from the saved record,
            // which holds Vietnamese.
            EXPECT_EQ(body.at("lang").as_string(), "EN");
            EXPECT_EQ(body.at("relyingParty").as_string(), "EXTERNAL_RP");
        }
    }
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), savedBytes) << "the test saves nothing";
    // Both passes log to the same folder, so this one search covers all the cases over HTTP and
    // HTTPS.
    const std::string logs = test::ReadLogs(m_data.path());
    // The first 40 characters of the container are enough to find it, even if a log line had cut
    // off the rest.
    for (const std::string& secret : {ChannelContainers::Password(), ConfigRecord{}.restAPI.channel_userpw,
                                      ChannelContainers::DemoBase64().substr(0, 40)}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret in the log";
    }
}

TEST_F(ChannelTestTest, AnEmptyFieldStopsTheTestBeforeAnythingIsSent) {
    test::LocalServiceClient service;
    const test::MachineSettingsScope settings(Settings());
    // Pointers to members let one loop blank each of the seven fields in turn while the other six
    // stay filled in.
    std::string ChannelFields::*const members[] = {
        &ChannelFields::serviceUrl,      &ChannelFields::channelCode,   &ChannelFields::channelSig,
        &ChannelFields::channelUsername, &ChannelFields::channelUserpw, &ChannelFields::p12Data,
        &ChannelFields::p12Password};
    // Spaces and tabs alone must count as empty too.
    for (const char* blank : {"", " \t "}) {
        for (std::string ChannelFields::*const& member : members) {
            // The subtraction gives the index of the field. It works because member is a reference
            // to the array's element; a copy would have an address of its own.
            SCOPED_TRACE(testing::Message() << "field " << (&member - &members[0]) << " '" << blank << "'");
            ChannelFields fields = DemoFields(service);
            fields.*member = blank;
            test::ScriptedUserInterface user(m_context.store());

            EXPECT_EQ(TestChannel(m_context, user, nullptr, fields, kLangIdEnglish),
                      ChannelTestOutcome::kEmptyField);

            ExpectOneBox(user, Text(289), 91, MessageIcon::kError);
            // The service is running and the address is valid in all but the first field's case,
            // so an empty log shows that the check comes before the call.
            EXPECT_TRUE(Requests(service).empty());
        }
    }
}

TEST_F(ChannelTestTest, NoUsableAnswerIsReportedAsNoReply) {
    const test::TempDir tls;
    test::LocalServiceClient http;
    // Being started with a TLS folder makes this service use HTTPS with a certificate of its own.
    test::LocalServiceClient https(test::LocalServiceClient::DemoScenarioPath(), tls.path());
    const test::MachineSettingsScope settings(Settings());  // no trust anchor for the HTTPS service
    web::json::value fault = web::json::value::object();
    fault["operation"] = web::json::value::string("auth/login");
    // One faulty answer is enough, because only the first case calls this service.
    fault["count"] = web::json::value::number(1);
    fault["status"] = web::json::value::number(500);
    ASSERT_EQ(http.Control("POST", "/faults", fault).status, 200);

    struct Case {
        const char* name;
        std::string url;
    };
    // The three cases fail at different stages: with an error status, at the connection, and at
    // the check of the certificate. All must end in the same outcome and the same text, so the
    // user is not shown the stage.
    const Case cases[] = {
        {"the service answers 500", http.service().serviceUrl()},
        {"nothing listens", "http://127.0.0.1:9/pellin/v1"},
        {"a certificate nobody trusts", https.service().serviceUrl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelFields fields = ChannelFieldsOf(ConfigRecord{});
        fields.serviceUrl = c.url;
        test::ScriptedUserInterface user(m_context.store());

        EXPECT_EQ(TestChannel(m_context, user, nullptr, fields, kLangIdEnglish),
                  ChannelTestOutcome::kNoReply);

        ExpectOneBox(user, Text(226), 91, MessageIcon::kError);
    }
}

}  // namespace
}  // namespace halden
