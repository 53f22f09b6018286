// Credential synchronisation against the local stand-in service and its generated chains.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/LocalTime.h"
#include "credentials/CredentialSync.h"
#include "credentials/CredentialTestSupport.h"
#include "credentials/CredentialsPageFlow.h"
#include "service/ClientEnvironment.h"
#include "session/Reports.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"

namespace halden {
namespace {

using web::json::value;

// Runs the synchronisation, alone and as part of the page's refresh, against a service that offers
// two credentials. A test arranges the stored record, or the service through Control and Fault,
// then starts the run and compares the outcome with the saved record, the certificate stores, the
// service's list of operations and the calls made on the user interface. The run works on the
// stored record, so a changed record has to be saved before it starts.
constexpr char kFirst[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kSecond[] = "a1f0c2d4-0002-4a5b-9c6d-7e8f90a1b2c3";

class CredentialSyncTest : public ::testing::Test {
  protected:
    // The members are built before this body runs, so this drops whatever requests their set-up
    // made, and a test's first Operations() starts with its own calls.
    CredentialSyncTest() { m_service.Control("POST", "/requests/clear"); }

    SyncResult Sync(SyncRun run = SyncRun::kMainWindow) {
        return SynchronizeCredentials(m_context, run, m_user, nullptr);
    }

    ConfigRecord Saved() const {
        ConfigRecord saved;
        // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(m_context.store().Load(saved));
        return saved;
    }

    static std::vector<std::string> Ids(const ConfigRecord& record) {
        std::vector<std::string> ids;
        for (const CredentialEntry& entry : record.certStorage) {
            ids.push_back(entry.agreementUUID);
        }
        return ids;
    }

    // The operations the service was asked for since the last clear.
    std::vector<std::string> Operations() { return m_service.TakeOperations(); }

    std::size_t StoreSize(const char* name) { return m_stores.UserStore(name)->Entries().size(); }

  public:
    // Public because the case table of the page refresh calls it through a CredentialSyncTest
    // reference, which protected access would not allow from the derived test class. A failed
    // ASSERT leaves this function but not the calling test.
    void Fault(const char* operation, int status) { ASSERT_TRUE(m_service.FailNext(operation, status)); }

    // Members are constructed in this order and depend on it: the context needs the folder of
    // m_stores, the session needs the service and the context's store, and m_record refers into
    // the session.
    test::StoreScope m_stores;  // names the data folder of the logs and the context
    test::TestContext m_context{m_stores.data()};
    test::LocalServiceClient m_service;
    test::SignedInSession m_session{m_service, m_context.store()};
    ConfigRecord& m_record = m_session.record();
    test::ScriptedUserInterface m_user{m_context.store()};
};

TEST_F(CredentialSyncTest, NewCredentialsAreFetchedRegisteredAndSaved) {
    const SyncResult result = Sync();
    ASSERT_EQ(result.outcome, SyncOutcome::kSynchronized);
    // One list call, then one info call for each of the two credentials not yet stored.
    EXPECT_EQ(Operations(),
              (std::vector<std::string>{"credentials/list", "credentials/info", "credentials/info"}));
    const ConfigRecord saved = Saved();
    EXPECT_EQ(Ids(saved), (std::vector<std::string>{kFirst, kSecond}));
    for (const CredentialEntry& entry : saved.certStorage) {
        EXPECT_EQ(entry.container.size(), 44u);
        EXPECT_FALSE(entry.derEncode.empty());
        EXPECT_EQ(entry.derEncode.find('\n'), std::string::npos);
        EXPECT_FALSE(entry.authMode.empty());
        EXPECT_FALSE(entry.validTo.empty());
        EXPECT_GE(entry.version, 1);
    }
    EXPECT_EQ(StoreSize("My"), 2u);
    // Two certificates are registered but just one intermediate and one root, so a chain shared by
    // both must not be added twice.
    EXPECT_EQ(StoreSize("CA"), 1u) << "the intermediate";
    EXPECT_EQ(StoreSize("ROOT"), 1u) << "the root";
    EXPECT_TRUE(m_user.messages().empty());

    // Nothing new: no info call, and the entries stay as they are.
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    EXPECT_EQ(Operations(), std::vector<std::string>{"credentials/list"});
    EXPECT_EQ(Saved().certStorage, saved.certStorage);
}

// The run describes the machine once; every exchange of it still carries that description.
TEST_F(CredentialSyncTest, EveryExchangeOfARunDescribesThisMachine) {
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    const value requests = m_service.Control("GET", "/requests").json.at("requests");
    // The list call and two info calls. The constructor's clear keeps earlier requests out of this
    // count.
    ASSERT_EQ(requests.size(), 3u);
    for (const value& request : requests.as_array()) {
        EXPECT_EQ(request.at("headers").at("User-Agent").as_string(), BuildUserAgent())
            << request.at("path").as_string();
    }
}

TEST_F(CredentialSyncTest, NewerAndVanishedCredentials) {
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    const ConfigRecord before = Saved();

    // A newer version is fetched again and goes to the end; a credential the service dropped goes.
    ASSERT_EQ(m_service.Control("POST", std::string("/credentials/") + kFirst + "/bump-version").status, 200);
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    EXPECT_EQ(Ids(Saved()), (std::vector<std::string>{kSecond, kFirst}));
    // The refetched credential was entry 0 before the run and is entry 1 now, hence the different
    // indexes.
    EXPECT_EQ(Saved().certStorage[1].version, before.certStorage[0].version + 1);

    ASSERT_EQ(m_service.Control("POST", std::string("/credentials/") + kSecond + "/remove").status, 200);
    Operations();
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    EXPECT_EQ(Ids(Saved()), std::vector<std::string>{kFirst});
    EXPECT_EQ(StoreSize("My"), 1u) << "the dropped credential's certificate left the store";
}

TEST_F(CredentialSyncTest, ConsecutiveStaleEntriesAreAllRemoved) {
    // Starting from the saved record keeps the sign-in, which the run needs; just the credentials
    // are replaced.
    ConfigRecord record = Saved();
    // Two stale entries side by side matter: a loop that erases one and then steps on would skip
    // its neighbour.
    record.certStorage.resize(2);
    record.certStorage[0].agreementUUID = "gone-1";
    record.certStorage[1].agreementUUID = "gone-2";
    ASSERT_TRUE(m_context.Save(record));
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    EXPECT_EQ(Ids(Saved()), (std::vector<std::string>{kFirst, kSecond}));
    EXPECT_NE(m_stores.Logs().find("index: -1"), std::string::npos);
}

TEST_F(CredentialSyncTest, AFailedInfoCallSparesTheOthers) {
    // The fault hits the next info call, which is the one for kFirst. That credential is left out
    // and the user told, yet the run goes on to kSecond and still counts as synchronised.
    Fault("credentials/info", 500);
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    EXPECT_EQ(Ids(Saved()), std::vector<std::string>{kSecond});
    ASSERT_EQ(m_user.messages().size(), 1u);
    EXPECT_EQ(m_user.messages()[0].message, MessageBoxHtml(LookupText(1033, 226)));
}

TEST_F(CredentialSyncTest, ARefusedListLosesTheSignIn) {
    // Fills the record first, so that the empty certStorage expected below is the work of the
    // refused run.
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    ConfigRecord record = Saved();
    record.restAPI.accessToken = "no-longer-valid";
    ASSERT_TRUE(m_context.Save(record));

    EXPECT_EQ(Sync(SyncRun::kMainWindow).outcome, SyncOutcome::kSignInLost);
    EXPECT_TRUE(Saved().cache.requireLogin);
    EXPECT_TRUE(Saved().certStorage.empty());
    // The same loss ends differently by run: kMainWindow stops after the message, while kPage
    // below goes on to close, quit, wait and relaunch.
    EXPECT_EQ(m_user.calls(), std::vector<std::string>{"ShowMessage"}) << "the main window ends itself";

    // The page signs out and relaunches.
    test::ScriptedUserInterface pageUser(m_context.store());
    // A user interface of its own gives this run a list of calls that does not begin with the main
    // window's message.
    EXPECT_EQ(SynchronizeCredentials(m_context, SyncRun::kPage, pageUser, nullptr).outcome,
              SyncOutcome::kSignInLost);
    EXPECT_EQ(pageUser.calls(), (std::vector<std::string>{"ShowMessage", "CloseWindow", "PostQuit(0)",
                                                          "Wait(1000ms)", "Relaunch"}));
}

TEST_F(CredentialSyncTest, NoReplyToTheListChangesNothing) {
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    const ConfigRecord before = Saved();
    // Unlike a refused list, a failed call says nothing about the sign-in or the credentials, so
    // the stored entries must survive it.
    Fault("credentials/list", 503);
    EXPECT_EQ(Sync().outcome, SyncOutcome::kNoReply);
    EXPECT_EQ(Saved().certStorage, before.certStorage);
    EXPECT_EQ(m_user.messages().back().message, MessageBoxHtml(LookupText(1033, 226)));
}

// A list whose entries carry no id names no credential: acting on it would ask the service about nothing
// and drop every stored credential with its certificates.
TEST_F(CredentialSyncTest, AListWithAnEntryWithoutItsIdChangesNothing) {
    ASSERT_EQ(Sync().outcome, SyncOutcome::kSynchronized);
    const ConfigRecord before = Saved();
    const std::size_t registered = StoreSize("My");
    // The second fault lists kFirst properly and leaves out just the other entry's id: one such
    // entry is enough to reject the whole list, with the same outcome and message as no reply.
    for (
        const char* fault :
        {R"({"retype":true})",
         R"({"status":200,"body":"{\"error\":0,\"certs\":[{\"credentialID\":\"a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3\",\"version\":1},{\"version\":1}]}"})"}) {
        value request = value::parse(fault);
        request["operation"] = value::string("credentials/list");
        ASSERT_EQ(m_service.Control("POST", "/faults", request).status, 200);
        // Without this, Operations() below would also return the calls of the first
        // synchronisation.
        m_service.Control("POST", "/requests/clear");
        EXPECT_EQ(Sync().outcome, SyncOutcome::kNoReply) << fault;
        EXPECT_EQ(Operations(), std::vector<std::string>{"credentials/list"}) << fault;
        EXPECT_EQ(Saved().certStorage, before.certStorage) << fault;
        EXPECT_EQ(StoreSize("My"), registered) << fault;
        EXPECT_EQ(m_user.messages().back().message, MessageBoxHtml(LookupText(1033, 226))) << fault;
    }
}

// The page's Refresh: the token refresh when it is due, then the synchronisation, and the rows to show.
TEST_F(CredentialSyncTest, PageRefreshRefreshesThenSynchronizes) {
    constexpr std::time_t kSignedIn = 1'797'000'000;
    // With the lifeTime of 3600 set below, the token is long past its life 7200 seconds after the
    // sign-in, so the refresh is due. At kSignedIn + 60 it still has 3540 seconds to go.
    constexpr std::time_t kDue = kSignedIn + 7200;
    const std::vector<std::string> signOut{"ShowMessage", "CloseWindow", "PostQuit(0)", "Wait(1000ms)",
                                           "Relaunch"};
    struct Case {
        const char* name;
        std::function<void(CredentialSyncTest&, ConfigRecord&)> arrange;
        PageRefreshOutcome outcome;
        std::vector<std::string> operations;
        std::vector<std::string> calls;
        bool signedOut;
    };
    // A refused refresh and a refresh without a reply share an outcome but not the aftermath: the
    // refusal signs the user out and relaunches, the missing reply just shows a message and keeps
    // the sign-in.
    const Case cases[] = {
        {"refreshed and synchronised",
         [](CredentialSyncTest&, ConfigRecord&) {},
         PageRefreshOutcome::kSynchronized,
         {"auth/login", "credentials/list", "credentials/info", "credentials/info"},
         {},
         false},
        {"refresh refused",
         [](CredentialSyncTest&, ConfigRecord& record) { record.restAPI.refreshToken = "not-a-token"; },
         PageRefreshOutcome::kRefreshFailed,
         {"auth/login"},
         signOut,
         true},
        {"no reply to the refresh",
         [](CredentialSyncTest& test, ConfigRecord&) { test.Fault("auth/login", 500); },
         PageRefreshOutcome::kRefreshFailed,
         {"auth/login"},
         {"ShowMessage"},
         false},
        {"no reply to the list",
         [](CredentialSyncTest& test, ConfigRecord&) { test.Fault("credentials/list", 503); },
         PageRefreshOutcome::kNoReply,
         {"auth/login", "credentials/list"},
         {"ShowMessage"},
         false},
        {"list refused",
         [](CredentialSyncTest&, ConfigRecord& record) { record.restAPI.accessToken = "no-longer-valid"; },
         PageRefreshOutcome::kSignInLost,
         {"credentials/list"},
         signOut,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass starts from a copy of the session's record and not from the saved one, which
        // an earlier case may have signed out.
        ConfigRecord record = m_record;
        // Cleared here, so that a true value after the run shows that the run itself signed the
        // user out.
        record.cache.requireLogin = false;
        record.restAPI.loginedTime = FormatLocalTime(kSignedIn);
        record.restAPI.lifeTime = 3600;
        c.arrange(*this, record);
        // A refused list needs an access token that is not due for a refresh, or the refresh mends it.
        const std::time_t now = record.restAPI.accessToken == "no-longer-valid" ? kSignedIn + 60 : kDue;
        // Saved after `arrange` has altered the copy, since the run sees the stored record and not
        // this local one.
        ASSERT_TRUE(m_context.Save(record));
        Operations();
        test::ScriptedUserInterface user(m_context.store());

        // A stopped clock decides whether the refresh is due and lets the new loginedTime be
        // compared exactly with kDue.
        m_context.clock().StopAt(now);
        const PageRefreshResult result = RefreshAndSynchronize(m_context, user, nullptr);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(Operations(), c.operations);
        EXPECT_EQ(user.calls(), c.calls);
        const ConfigRecord saved = Saved();
        EXPECT_EQ(saved.cache.requireLogin, c.signedOut);
        if (c.outcome == PageRefreshOutcome::kSynchronized) {
            EXPECT_EQ(saved.restAPI.loginedTime, FormatLocalTime(kDue)) << "the refreshed token is saved";
            EXPECT_EQ(Ids(result.record), (std::vector<std::string>{kFirst, kSecond}));
            // The page draws from the returned record, so it has to agree with the saved one;
            // storageIndex in the rows points into the same certStorage.
            EXPECT_EQ(result.record.certStorage, saved.certStorage);
            ASSERT_EQ(result.rows.size(), 2u);
            EXPECT_EQ(result.rows[1].storageIndex, 1u);
            EXPECT_EQ(result.rows[1].authMode, saved.certStorage[1].authMode);
        } else {
            // Holds for each failed outcome, including those where the user stays signed in.
            EXPECT_TRUE(result.rows.empty());
        }
        if (c.signedOut) {
            EXPECT_TRUE(saved.certStorage.empty());
        }
    }
}

}  // namespace
}  // namespace halden
