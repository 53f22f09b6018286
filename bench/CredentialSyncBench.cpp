// Credential synchronisation against the in-process local service, for one user with 10, 100 and 500
// credentials: the first run from an empty record and empty stores, and beside it its three parts (the
// exchanges, the store writes, the save) and a second run that finds nothing new. Every figure comes
// with per_credential_ms, the wall time of one iteration divided by the number of credentials.
// HTTPS rows (https:1) run against the service in its TLS mode, the manager trusting its CA; the bare
// exchanges give the least that the same list and infos cost on one kept connection.
// Run: build/bench/sync_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "credentials/CertificateStores.h"
#include "credentials/CredentialSync.h"
#include "platform/CertStore.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;
using web::json::value;
using SteadyClock = std::chrono::steady_clock;

constexpr char kUser[] = "bench.user";
constexpr char kPassword[] = "Bench#2026";
// One credential in this many has an RSA key: each RSA key costs the service a few hundred milliseconds
// at start, an EC key about one.
constexpr int kRsaEvery = 25;

// One user with `count` credentials, and tokens that outlive any run.
value ScenarioWith(int count) {
    value credentials = value::array();
    for (int i = 0; i < count; ++i) {
        char id[48];
        std::snprintf(id, sizeof id, "b0a1c2d3-%04d-4e5f-8a9b-0c1d2e3f4a5b", i % 10000);
        value credential = value::object();
        credential["credentialID"] = value::string(id);
        credential["keyKind"] = value::string(i % kRsaEvery == 0 ? "RSA" : "EC");
        credential["subjectDN"] =
            value::string("CN=Bench User " + std::to_string(i) + ",O=Halden Bench,C=VN");
        credential["authorizationEmail"] = value::string("bench.user@example.vn");
        credentials[static_cast<std::size_t>(i)] = credential;
    }
    value user = value::object();
    user["user"] = value::string(kUser);
    user["password"] = value::string(kPassword);
    user["twoFactorMethod"] = value::string("NONE");
    user["fullname"] = value::string("Bench User");
    user["email"] = value::string("bench.user@example.vn");
    user["phone"] = value::string("0901234567");
    user["credentials"] = credentials;
    value scenario = value::object();
    scenario["accessTokenSeconds"] = value::number(24 * 3600);
    scenario["users"] = value::array({user});
    return scenario;
}

// A local service whose one user has `count` credentials, signed in once; over HTTPS with a CA of its own
// when `tls`.
class BenchService {
  public:
    BenchService(int count, bool tls) : m_count(count) {
        const std::string path = m_folder.file("scenario.json");
        std::ofstream(path) << ScenarioWith(count).serialize();
        m_client = tls ? std::make_unique<test::LocalServiceClient>(path, m_folder.file("tls"))
                       : std::make_unique<test::LocalServiceClient>(path);
        const test::LocalServiceClient::Answer signIn = m_client->SignIn(kUser, kPassword);
        if (signIn.error() != 0) {
            std::fprintf(stderr, "sync_bench: sign-in refused: %s\n", signIn.body.c_str());
            std::abort();
        }
        m_record.restAPI.service_url = m_client->service().serviceUrl();
        m_record.restAPI.username = kUser;
        m_record.restAPI.owner_fullname = "Bench User";
        m_record.restAPI.accessToken = signIn.json.at("accessToken").as_string();
        m_record.restAPI.refreshToken = signIn.json.at("refreshToken").as_string();
        m_record.cache.requireLogin = false;
        m_record.proxy.enabled = false;
        ClearRequests();
    }

    int count() const { return m_count; }
    // The service's CA in HTTPS mode, the one trust anchor the manager is given; empty over HTTP.
    std::string caFile() const { return m_client->service().caFile(); }
    // Signed in, no credentials yet.
    const ConfigRecord& signedIn() const { return m_record; }

    // The API operations the service was asked for since the last clear, e.g. {"credentials/list": 1}.
    std::map<std::string, int> Operations() {
        std::map<std::string, int> operations;
        const value requests = m_client->Control("GET", "/requests").json.at("requests");
        const std::string base = "/pellin/v1/";
        for (const value& request : requests.as_array()) {
            ++operations[request.at("path").as_string().substr(base.size())];
        }
        return operations;
    }

    // The service logs every request; cleared between iterations so that the log does not grow with them.
    void ClearRequests() { m_client->Control("POST", "/requests/clear"); }

  private:
    int m_count;
    test::TempDir m_folder;
    std::unique_ptr<test::LocalServiceClient> m_client;
    ConfigRecord m_record;
};

std::map<std::pair<int, bool>, std::unique_ptr<BenchService>>& Services() {
    static std::map<std::pair<int, bool>, std::unique_ptr<BenchService>> services;
    return services;
}

// Started at the first benchmark that needs it, kept for the others of the same size and mode.
BenchService& ServiceWith(int count, bool tls = false) {
    std::unique_ptr<BenchService>& service = Services()[{count, tls}];
    if (!service) {
        service = std::make_unique<BenchService>(count, tls);
    }
    return *service;
}

// The data folder, the user's certificate stores, the machine's (a root that is a file when this user may
// not write them, as for an ordinary user) and the provider's registration, all in a folder of their own.
class BenchStores {
  public:
    explicit BenchStores(bool writableMachine, const std::string& caFile = {})
        : m_writableMachine(writableMachine) {
        if (!writableMachine) {
            test::WriteFileBytes(MachineRoot(), "not a folder");
        }
        fs::create_directories(m_folder.file("providers"));
        test::WriteFileBytes(m_folder.file("providers/") + kCspProviderName + ".provider", "Type=1\n");
        test::WriteFileBytes(m_folder.file("providers/") + kKspProviderName + ".provider", "Type=16\n");
        fs::create_directories(m_folder.file("data"));
        m_settings = std::make_unique<test::MachineSettingsScope>(std::map<std::string, std::string>{
            {"PathData", m_folder.file("data")},
            {"Path", HALDEN_SOURCE_DIR "/resources"},
            {"CertStoreUserRoot", m_folder.file("user")},
            {"CertStoreMachineRoot", MachineRoot()},
            {"ProviderRegistry", m_folder.file("providers")},
            {"ServiceCAFile", caFile},
        });
        m_context = std::make_unique<test::TestContext>(m_folder.file("data"));
    }
    ~BenchStores() { ResetProviderCheck(); }

    // Empty stores, `record` saved, and the provider check ahead as for the first registration of a process.
    bool StartOver(const ConfigRecord& record) const {
        std::error_code ignored;
        fs::remove_all(m_folder.file("user"), ignored);
        if (m_writableMachine) {
            fs::remove_all(MachineRoot(), ignored);
        }
        ResetProviderCheck();
        return m_context->Save(record);
    }

    Context context() const { return m_context->context(); }
    const ConfigStore& store() const { return m_context->store(); }
    std::string storePath() const { return m_context->configPath(); }

    static std::size_t UserEntries(const std::string& name) {
        const auto store = platform::CertStore::Open(platform::StoreLocation::kCurrentUser, name);
        return store ? store->Entries().size() : 0;
    }

  private:
    std::string MachineRoot() const { return m_folder.file("machine"); }

    bool m_writableMachine;
    test::TempDir m_folder;
    std::unique_ptr<test::MachineSettingsScope> m_settings;
    std::unique_ptr<test::TestContext> m_context;
};

std::optional<ServiceReply> ListCredentials(const ConfigRecord& record, const ServiceSession& session,
                                            UserInterface& ui) {
    const std::int32_t langId = record.language.langId;
    return CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.credentialsListPath, session.CredentialListBody(),
                           {AuthorizationKind::kAccess}, WaitingCall("list", nullptr, langId));
    });
}

std::optional<ServiceReply> CredentialInfo(const ConfigRecord& record, ServiceSession session,
                                           const std::string& credentialID, UserInterface& ui) {
    const std::int32_t langId = record.language.langId;
    session.credentialID = credentialID;
    return CallAndRead(ui, langId, [&] {
        return CallService(record, session, session.credentialsInfoPath, session.CredentialInfoBody(),
                           {AuthorizationKind::kAccess}, WaitingCall("cre info", nullptr, langId));
    });
}

// One list and one info per listed credential, as the synchronisation sends them (from one session for
// the run); the chains of the credentials in list order, or nothing when an exchange failed.
std::optional<std::vector<std::vector<std::string>>> ExchangeAll(const ConfigRecord& record,
                                                                 UserInterface& ui) {
    const ServiceSession session = CredentialRunSession(record);
    const std::optional<ServiceReply> list = ListCredentials(record, session, ui);
    if (!list || list->error != 0) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> chains;
    for (const ReplyCredential& summary : list->certs) {
        const std::optional<ServiceReply> info = CredentialInfo(record, session, summary.credentialID, ui);
        if (!info || info->error != 0 || info->cert.certificates.empty()) {
            return std::nullopt;
        }
        chains.push_back(info->cert.certificates);
    }
    return chains;
}

double Seconds(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The counters every benchmark here reports; `totalSeconds` is the sum over the iterations.
void SetCounters(benchmark::State& state, int count, double totalSeconds) {
    state.counters["credentials"] = count;
    state.counters["per_credential_ms"] =
        benchmark::Counter(totalSeconds * 1000 / count, benchmark::Counter::kAvgIterations);
}

bool ExpectedOperations(BenchService& service, int list, int info) {
    const std::map<std::string, int> expected =
        info == 0 ? std::map<std::string, int>{{"credentials/list", list}}
                  : std::map<std::string, int>{{"credentials/list", list}, {"credentials/info", info}};
    return service.Operations() == expected;
}

// The whole first synchronisation: an empty record and empty stores before every iteration, outside the
// timed part. Arguments: credentials, whether the machine's store is writable (an administrator), HTTPS.
void BM_FirstSync(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchService& service = ServiceWith(count, state.range(2) != 0);
    const BenchStores stores(state.range(1) != 0, service.caFile());
    double total = 0;
    bool checked = false;
    for (auto _ : state) {
        if (!stores.StartOver(service.signedIn())) {
            state.SkipWithError("cannot save the configuration");
            break;
        }
        service.ClearRequests();
        test::ScriptedUserInterface ui(stores.store());
        const SteadyClock::time_point start = SteadyClock::now();
        const SyncResult result = SynchronizeCredentials(stores.context(), SyncRun::kPage, ui, nullptr);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (result.outcome != SyncOutcome::kSynchronized ||
            result.record.certStorage.size() != static_cast<std::size_t>(count) || !ui.calls().empty()) {
            state.SkipWithError("the synchronisation did not bring every credential");
            break;
        }
        if (!checked) {
            checked = true;
            if (!ExpectedOperations(service, 1, count) ||
                BenchStores::UserEntries("My") != static_cast<std::size_t>(count)) {
                state.SkipWithError("unexpected exchanges or store entries");
                break;
            }
        }
    }
    SetCounters(state, count, total);
}

// The exchanges alone: one list and one info per credential, each read into a reply. Arguments:
// credentials, HTTPS.
void BM_SyncExchanges(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchService& service = ServiceWith(count, state.range(1) != 0);
    const BenchStores stores(false, service.caFile());  // for the log and the trust anchor
    test::ScriptedUserInterface ui(stores.store());
    double total = 0;
    for (auto _ : state) {
        service.ClearRequests();
        const SteadyClock::time_point start = SteadyClock::now();
        const auto chains = ExchangeAll(service.signedIn(), ui);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (!chains || chains->size() != static_cast<std::size_t>(count)) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    SetCounters(state, count, total);
}

// The same list and infos as bare exchanges on one client kept for the whole run, so on one connection:
// what the exchanges cost at the least, without the manager's service client. Arguments: credentials,
// HTTPS.
void BM_BareExchanges(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchService& service = ServiceWith(count, state.range(1) != 0);
    const ConfigRecord& record = service.signedIn();
    const std::string caFile = service.caFile();
    web::http::client::http_client client(
        record.restAPI.service_url + "/",
        caFile.empty() ? web::http::client::http_client_config() : test::TrustingOnly(caFile));
    const auto exchange = [&](const std::string& path, const value& body) {
        web::http::http_request request(web::http::methods::POST);
        request.set_request_uri(path);
        request.set_body(body.serialize(), "application/json");
        request.headers().add(web::http::header_names::authorization, "Bearer " + record.restAPI.accessToken);
        const web::http::http_response response = client.request(request).get();
        return response.status_code() == 200 ? response.extract_json().get() : value::null();
    };
    ServiceSession session = CredentialSession(record);
    double total = 0;
    for (auto _ : state) {
        service.ClearRequests();
        const SteadyClock::time_point start = SteadyClock::now();
        const value list = exchange(session.credentialsListPath, session.CredentialListBody());
        std::size_t chains = 0;
        if (list.has_field("certs")) {
            for (const value& summary : list.at("certs").as_array()) {
                session.credentialID = summary.at("credentialID").as_string();
                const value info = exchange(session.credentialsInfoPath, session.CredentialInfoBody());
                chains += info.has_field("cert") ? 1 : 0;
            }
        }
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (chains != static_cast<std::size_t>(count)) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    SetCounters(state, count, total);
}

// The store writes alone, as the synchronisation makes them for new credentials: every certificate of a
// chain is checked, the CA certificates are filed in "CA" or "ROOT", the credential's own is registered,
// and the gathered writes go to each store in one batch.
// Arguments as for BM_FirstSync.
void BM_SyncStoreWrites(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const BenchService& service = ServiceWith(count);
    const BenchStores stores(state.range(1) != 0);
    test::ScriptedUserInterface ui(stores.store());
    const auto chains = ExchangeAll(service.signedIn(), ui);
    if (!chains) {
        state.SkipWithError("an exchange failed");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        if (!stores.StartOver(service.signedIn())) {
            state.SkipWithError("cannot save the configuration");
            break;
        }
        int registered = 0;
        const SteadyClock::time_point start = SteadyClock::now();
        CertificateFiling filing;
        for (const std::vector<std::string>& chain : *chains) {
            for (std::string certificate : chain) {
                certificate.erase(std::remove(certificate.begin(), certificate.end(), '\n'),
                                  certificate.end());
                std::string container;
                registered += filing.FileChainCertificate(certificate, container, ui) ==
                                      CertificateFiling::Filed::kRegistered
                                  ? 1
                                  : 0;
            }
        }
        if (!filing.Commit()) {
            registered = 0;
        }
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (registered != count) {
            state.SkipWithError("a registration failed");
            break;
        }
    }
    SetCounters(state, count, total);
}

// The final save of the record with every credential, as the first synchronisation left it.
void BM_SyncSave(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchService& service = ServiceWith(count);
    const BenchStores stores(false);
    test::ScriptedUserInterface ui(stores.store());
    const bool started = stores.StartOver(service.signedIn());
    const SyncResult synced = SynchronizeCredentials(stores.context(), SyncRun::kPage, ui, nullptr);
    if (!started || synced.outcome != SyncOutcome::kSynchronized) {
        state.SkipWithError("the synchronisation failed");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const SteadyClock::time_point start = SteadyClock::now();
        const bool saved = stores.store().Save(synced.record);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (!saved) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    SetCounters(state, count, total);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(stores.storePath()));
}

// A synchronisation that finds nothing new: the list only, then the save; the main window's run also
// registers every certificate again. Arguments: credentials, 0 for the page's run, 1 for the main window's.
void BM_CurrentResync(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const SyncRun run = state.range(1) != 0 ? SyncRun::kMainWindow : SyncRun::kPage;
    BenchService& service = ServiceWith(count);
    const BenchStores stores(false);
    {
        test::ScriptedUserInterface ui(stores.store());
        if (!stores.StartOver(service.signedIn()) ||
            SynchronizeCredentials(stores.context(), SyncRun::kPage, ui, nullptr).outcome !=
                SyncOutcome::kSynchronized) {
            state.SkipWithError("the first synchronisation failed");
            return;
        }
    }
    double total = 0;
    bool checked = false;
    for (auto _ : state) {
        service.ClearRequests();
        test::ScriptedUserInterface ui(stores.store());
        const SteadyClock::time_point start = SteadyClock::now();
        const SyncResult result = SynchronizeCredentials(stores.context(), run, ui, nullptr);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        total += seconds;
        if (result.outcome != SyncOutcome::kSynchronized ||
            result.record.certStorage.size() != static_cast<std::size_t>(count) || !ui.calls().empty()) {
            state.SkipWithError("the synchronisation lost credentials");
            break;
        }
        if (!checked) {
            checked = true;
            if (!ExpectedOperations(service, 1, 0)) {
                state.SkipWithError("a current credential was fetched again");
                break;
            }
        }
    }
    SetCounters(state, count, total);
}

BENCHMARK(BM_FirstSync)
    ->ArgNames({"credentials", "machine_store", "https"})
    ->Args({10, 0, 0})
    ->Args({100, 0, 0})
    ->Args({500, 0, 0})
    ->Args({500, 1, 0})
    ->Args({100, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncExchanges)
    ->ArgNames({"credentials", "https"})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({500, 0})
    ->Args({100, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareExchanges)
    ->ArgNames({"credentials", "https"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncStoreWrites)
    ->ArgNames({"credentials", "machine_store"})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({500, 0})
    ->Args({500, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncSave)
    ->ArgName("credentials")
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurrentResync)
    ->ArgNames({"credentials", "main_window"})
    ->ArgsProduct({{10, 100, 500}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halden

int main(int argc, char** argv) {
    // Every exchange goes to the local service on loopback, never through a proxy of the environment.
    for (const char* name : halden::test::kProxyVariables) {
        unsetenv(name);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    halden::Services().clear();
    return 0;
}
