// The cost of one exchange with the service over loopback, split into its parts: the channel credential,
// the client, a new connection (for HTTPS with its TLS context and the system's trust store), and the
// exchange; beside it the same calls through one client kept across exchanges.
// Run (one line): build/bench/service_bench --benchmark_repetitions=15
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <cpprest/http_client.h>

#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/OpenSslPtr.h"
#include "config/ConfigRecord.h"
#include "config/Log.h"
#include "platform/MachineSettings.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ClientEnvironment.h"
#include "service/ProxyConfig.h"
#include "service/ServiceSession.h"
#include "service/SystemTrust.h"
#include "tools/localsvc/LocalService.h"

namespace halden {
namespace {

constexpr char kCredential[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";

// The benchmark's own data folder (its logs go there) and machine settings.
const std::string& BenchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halden-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

void WriteMachineSettings(const std::string& extra) {
    std::filesystem::create_directories(BenchFolder() + "/etc/halden-manager");
    std::ofstream conf(BenchFolder() + "/etc/halden-manager/machine.conf", std::ios::trunc);
    conf << "PathData=" << BenchFolder() << "\n" << extra;
    conf.close();
    setenv("XDG_CONFIG_DIRS", (BenchFolder() + "/etc").c_str(), 1);
    // The installer wrote the file long before the program runs; one changed within the last second is
    // read again on every call, so the measuring waits until it has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

// One service per protocol for the whole run, with a signed-in user.
struct Fixture {
    explicit Fixture(bool tls) {
        const std::string source = HALDEN_SOURCE_DIR;
        service = std::make_unique<localsvc::LocalService>(
            localsvc::LoadScenarioFile(source + "/tools/localsvc/scenarios/demo.json"));
        localsvc::ListenOptions options;
        options.port = 0;
        if (tls) {
            tlsDir = BenchFolder() + "/tls";
            options.tlsDir = tlsDir;
        }
        service->Start(options);
        record.restAPI.service_url = service->serviceUrl();
        record.proxy.enabled = false;
        if (tls) {
            WriteMachineSettings("ServiceCAFile=" + service->caFile() + "\n");
        }
        ServiceSession signIn;
        signIn.user = "an.nguyen";
        signIn.password = "Halden#2026";
        signIn.channelCredential = BuildChannelCredential(record);
        const auto reply =
            CallService(record, signIn, signIn.loginPath, signIn.LoginBody(),
                        {AuthorizationKind::kChannel, AuthorizationKind::kUser}, CallSettings{});
        session.accessToken = reply->at("accessToken").as_string();
        session.credentialID = kCredential;
    }
    ~Fixture() { service->Stop(); }

    std::unique_ptr<localsvc::LocalService> service;
    std::string tlsDir;
    ConfigRecord record;
    ServiceSession session;
};

Fixture& Http() {
    static Fixture fixture(false);
    return fixture;
}

Fixture& Https() {
    static Fixture fixture(true);
    return fixture;
}

void BM_ChannelCredential(benchmark::State& state) {
    const ConfigRecord record;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildChannelCredential(record));
    }
}

// The whole exchange as the flows make it: configuration, the process's client for it, request, reply.
void CallInfo(benchmark::State& state, Fixture& fixture) {
    for (auto _ : state) {
        auto reply =
            CallService(fixture.record, fixture.session, fixture.session.credentialsInfoPath,
                        fixture.session.CredentialInfoBody(), {AuthorizationKind::kAccess}, CallSettings{});
        if (!reply) {
            state.SkipWithError("no reply");
        }
    }
}

void BM_CallService_Http(benchmark::State& state) {
    CallInfo(state, Http());
}
void BM_CallService_Https(benchmark::State& state) {
    CallInfo(state, Https());
}

// Building the client alone: nothing connects until the first request.
void BM_ClientBuild(benchmark::State& state) {
    Fixture& fixture = Https();
    for (auto _ : state) {
        auto config = MakeClientConfig(fixture.record);
        web::http::client::http_client client(fixture.record.restAPI.service_url, config);
        benchmark::DoNotOptimize(client);
    }
}

// The connection settings of a bare exchange: CallService's, with the service's CA for HTTPS.
web::http::client::http_client_config BareConfig(Fixture& fixture, bool tls) {
    auto config = MakeClientConfig(fixture.record);
    if (tls) {
        config.set_ssl_context_callback(
            [file = fixture.service->caFile()](boost::asio::ssl::context& context) {
                context.load_verify_file(file);
            });
    }
    return config;
}

// One bare exchange: the request CallService would make, without the rest of CallService.
void BareExchange(web::http::client::http_client& client, Fixture& fixture, const std::string& body) {
    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri(fixture.session.credentialsInfoPath);
    request.set_body(body, "application/json");
    request.headers().add("Authorization", fixture.session.AccessAuthorization());
    benchmark::DoNotOptimize(client.request(request).get().extract_json().get());
}

// The same exchange through one client kept for every call: the connection and its TLS session stay.
void ReusedClient(benchmark::State& state, Fixture& fixture, bool tls) {
    web::http::client::http_client client(fixture.record.restAPI.service_url, BareConfig(fixture, tls));
    const std::string body = fixture.session.CredentialInfoBody().serialize();
    for (auto _ : state) {
        BareExchange(client, fixture, body);
    }
}

// A client of its own for every exchange, so that each opens a connection: for HTTPS a TLS context with the
// system's trust store and the service's CA, and a handshake.
void BM_NewConnection_Https(benchmark::State& state) {
    Fixture& fixture = Https();
    const auto config = BareConfig(fixture, true);
    const std::string body = fixture.session.CredentialInfoBody().serialize();
    for (auto _ : state) {
        web::http::client::http_client client(fixture.record.restAPI.service_url, config);
        BareExchange(client, fixture, body);
    }
}

// The trust store of a new TLS context: the program's, with the system's CA file parsed once, beside
// OpenSSL's own, which parses it every time.
void BM_SystemTrust(benchmark::State& state) {
    for (auto _ : state) {
        const X509StorePtr store(X509_STORE_new());
        benchmark::DoNotOptimize(SetSystemTrust(store.get()));
    }
}
void BM_SystemTrustParsedEachTime(benchmark::State& state) {
    for (auto _ : state) {
        const X509StorePtr store(X509_STORE_new());
        benchmark::DoNotOptimize(X509_STORE_set_default_paths(store.get()));
    }
}

void BM_ReusedClient_Http(benchmark::State& state) {
    ReusedClient(state, Http(), false);
}
void BM_ReusedClient_Https(benchmark::State& state) {
    ReusedClient(state, Https(), true);
}

// What CallService does on every exchange beyond the exchange itself: the User-Agent, computed anew for
// each request, and the connection settings.
void BM_UserAgent(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildUserAgent());
    }
}
void BM_MacAddress(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetMacAddressText());
    }
}
void BM_OsName(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetOsName());
    }
}
void BM_ComputerName(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetComputerNameText());
    }
}
// Two per exchange: the timeout and the trust anchor.
void BM_MachineSetting(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::ReadMachineSetting("ServiceCAFile"));
    }
}
// Two per exchange: the proxy decision and the status.
void BM_LogLine(benchmark::State& state) {
    for (auto _ : state) {
        WriteLog("RESTful return {%s}: %i\n", "bench", 200);
    }
}
void BM_ClientConfig(benchmark::State& state) {
    const ConfigRecord record = Http().record;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MakeClientConfig(record));
    }
}

BENCHMARK(BM_UserAgent)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MacAddress)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OsName)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputerName)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MachineSetting)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLine)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientConfig)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelCredential)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientBuild)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallService_Http)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallService_Https)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemTrust)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemTrustParsedEachTime)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewConnection_Https)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReusedClient_Http)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReusedClient_Https)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halden

int main(int argc, char** argv) {
    halden::WriteMachineSettings("");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(halden::BenchFolder());
    return 0;
}
