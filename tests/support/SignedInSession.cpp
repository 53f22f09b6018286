/*
 * Signs the demo user in at a local service and writes the resulting tokens into a configuration
 * record, which is then saved. The three constructors differ only in who owns the service and
 * which store is used; each ends in SignIn(). A service or store passed in is kept by reference
 * and must outlive the session.
 */
#include "support/SignedInSession.h"

#include <gtest/gtest.h>

#include "base/LocalTime.h"
#include "support/LocalServiceClient.h"

namespace halden::test {

ConfigRecord SignedInRecord(const std::string& serviceUrl, const std::string& accessToken,
                            const std::string& refreshToken, std::time_t signedInAt) {
    ConfigRecord record;
    record.restAPI.service_url = serviceUrl;
    record.restAPI.username = kDemoUser;
    record.restAPI.accessToken = accessToken;
    record.restAPI.refreshToken = refreshToken;
    record.restAPI.loginedTime = FormatLocalTime(signedInAt);
    record.restAPI.lifeTime = 3600;
    record.cache.requireLogin = false;
    record.cache.owner_timeCache = -1;
    record.proxy.enabled = false;
    return record;
}

// The members are initialised in the order of their declaration, so m_owned exists before
// m_service refers to it.
SignedInSession::SignedInSession(std::time_t signedInAt)
    : m_owned(std::make_unique<LocalServiceClient>()), m_service(*m_owned), m_store(m_machineStore) {
    SignIn(signedInAt);
}

SignedInSession::SignedInSession(LocalServiceClient& service, std::time_t signedInAt)
    : m_service(service), m_store(m_machineStore) {
    SignIn(signedInAt);
}

SignedInSession::SignedInSession(LocalServiceClient& service, const ConfigStore& store,
                                 std::time_t signedInAt)
    : m_service(service), m_store(store) {
    SignIn(signedInAt);
}

// Defined here, where LocalServiceClient is a complete type, as the unique_ptr needs to delete it.
SignedInSession::~SignedInSession() = default;

void SignedInSession::SignIn(std::time_t signedInAt) {
    const auto signIn = m_service.SignIn(kDemoUser, kDemoPassword);
    std::string accessToken;
    std::string refreshToken;
    if (signIn.error() == 0 && signIn.json.has_string_field("accessToken") &&
        signIn.json.has_string_field("refreshToken")) {
        accessToken = signIn.json.at("accessToken").as_string();
        refreshToken = signIn.json.at("refreshToken").as_string();
    } else {
        // The test is marked as failed but goes on, and the record is saved with both tokens
        // empty.
        ADD_FAILURE() << "the demo user could not sign in: " << signIn.body;
    }
    m_record = SignedInRecord(m_service.service().serviceUrl(), accessToken, refreshToken, signedInAt);
    EXPECT_TRUE(Save());
}

bool SignedInSession::Save() const {
    return m_store.Save(m_record);
}

}  // namespace halden::test
