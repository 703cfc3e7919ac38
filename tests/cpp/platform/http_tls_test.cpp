/*
 * Checks the HTTP client's TLS handling against a Python HTTPS server that runs as a child
 * process, using certificates made once per suite with the openssl command line. TestPki writes a
 * CA and two leaf certificates to a temporary directory. TlsServer starts the server with one leaf
 * and one TLS version, then learns its port from the first line the child prints. post() runs one
 * client POST to completion and folds the result into an Outcome. The fixture skips every test
 * when certificate generation failed, clears proxy and CA variables, and builds clients that trust
 * only the test CA.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/http/client.hpp"
#include "platform/http_test_server.hpp"

// posix_spawnp receives this, so the child sees the current environment, including any EnvScope
// changes.
extern char** environ;

namespace brenvik::http {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::Connection;
using testing::RawRequest;
using testing::TestServer;

// Certificates made with the openssl command line in a fresh temporary directory: a test CA, a
// server certificate for IP 127.0.0.1 signed by it, and one naming another host.
struct TestPki {
  fs::path dir;
  bool ok = false;
  TestPki() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/brenvik-tls-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    std::string d = dir.string();
    // Generates P-256 keys, and -nodes leaves them unencrypted so the server can load them without
    // a passphrase.
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string script =
        "cd " + d + " && " +
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=brenvik test CA' " +
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && " +
        "openssl req" + ec + " -keyout good.key -out good.csr -subj '/CN=127.0.0.1' && " +
        "printf 'subjectAltName=IP:127.0.0.1\\n' > good.ext && " +
        "openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out good.pem -days 2 -extfile good.ext && " +
        "openssl req" + ec + " -keyout wrong.key -out wrong.csr -subj '/CN=wrong.example' && " +
        "printf 'subjectAltName=DNS:wrong.example\\n' > wrong.ext && " +
        "openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrong.pem -days 2 -extfile wrong.ext";
    // std::system returns 0 only if the whole chain succeeded; all output is discarded.
    ok = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  ~TestPki() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  std::string ca_pem() const {
    std::ifstream f(path("ca.pem"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// The Python HTTPS server beside this file, on 127.0.0.1; stopped when this object goes.
class TlsServer {
 public:
  // leaf selects the "<leaf>.pem" and "<leaf>.key" pair, tls is passed through as --tls, and
  // --redirect is added only when a target is given.
  TlsServer(const TestPki& pki, const char* leaf, const char* tls, std::string redirect = "") {
    std::string script = (fs::path(__FILE__).parent_path() / "http_tls_server.py").string();
    std::vector<std::string> args = {"python3", script, "--cert", pki.path((std::string(leaf) + ".pem").c_str()),
                                     "--key", pki.path((std::string(leaf) + ".key").c_str()), "--tls", tls};
    if (!redirect.empty()) {
      args.push_back("--redirect");
      args.push_back(redirect);
    }
    // in becomes the child's stdin, with the write end kept here; out becomes the child's stdout,
    // which is read for the port.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Closes the parent's pipe ends inside the child, so the only writer to the child's stdin is
    // stdin_.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // If the spawn fails, nothing is written to out, the line stays empty and port_ stays 0, which
    // the tests assert against.
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (testing::wait_fd(out[0], POLLIN) && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // For example, a line "43117" gives port 43117; an empty line gives 0.
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~TlsServer() {
    if (stdin_ >= 0) ::close(stdin_);
    // Sends SIGTERM, then reaps the child so no zombie is left behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

struct Outcome {
  int status = 0;
  std::string body, error;
};

Outcome post(Client& client, std::string url) {
  // block_on runs the coroutine to completion before post returns, so the captured client and url
  // outlive it.
  auto run = [&]() -> async::Task<Outcome> {
    Outcome o;
    Request req{std::move(url), {{"authorization", "Bearer secret"}}, "{}"};
    auto r = co_await client.post(std::move(req));
    // On a transport error only error is set; status stays 0 and body stays empty.
    if (!r) {
      o.error = r.error().message;
      co_return o;
    }
    o.status = r->status();
    auto b = co_await r->read_all();
    // If reading the body fails, the status is kept and body stays empty.
    if (b) o.body = *b;
    co_return o;
  };
  return async::block_on(run());
}

class HttpTlsTest : public ::testing::Test {
 protected:
  // The PKI is built once for the whole suite and shared through this static pointer.
  static void SetUpTestSuite() { pki_ = new TestPki; }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    if (!pki_->ok) GTEST_SKIP() << "openssl command line not available";
    testing::clear_proxy_env(env_);
    // EnvScope restores these variables after each test.
    env_.clear("SSL_CERT_FILE").clear("SSL_CERT_DIR").clear("CURL_CA_BUNDLE");
  }
  Client trusting_test_ca() {
    ClientOptions options;
    options.root_certificates_pem = pki_->ca_pem();
    return Client(std::move(options));
  }
  static TestPki* pki_;
  // Ends the test binary after the default 60 seconds if a test hangs.
  testing::Watchdog watchdog_;
  testing::EnvScope env_;
};
TestPki* HttpTlsTest::pki_ = nullptr;

TEST_F(HttpTlsTest, Tls12And13SucceedAgainstTheTestCa) {
  // The server's reply body names the negotiated version, e.g. "tls TLSv1.2".
  for (const char* v : {"1.2", "1.3"}) {
    TlsServer server(*pki_, "good", v);
    ASSERT_NE(server.port(), 0);
    Client client = trusting_test_ca();
    auto o = post(client, server.url());
    EXPECT_EQ(o.error, "") << v;
    EXPECT_EQ(o.body, std::string("tls TLSv") + v);
  }
}

TEST_F(HttpTlsTest, RefusedHandshakes) {
  TlsServer old_tls(*pki_, "good", "1.1");
  TlsServer wrong_host(*pki_, "wrong", "1.3");
  TlsServer good(*pki_, "good", "1.3");
  Client test_ca = trusting_test_ca();
  auto o = post(test_ca, old_tls.url());
  // Only the prefix is checked, because the rest of the message depends on the TLS stack.
  EXPECT_TRUE(o.error.starts_with("error sending request: ")) << "TLS 1.1: " << o.error;
  o = post(test_ca, wrong_host.url());
  EXPECT_TRUE(o.error.starts_with("error sending request: ")) << "wrong host: " << o.error;

  // The built-in roots alone never trust the test CA, whatever the environment says.
  testing::EnvScope env;
  // Points every usual CA variable at the test CA. A client with default options must still reject
  // the handshake.
  env.set("SSL_CERT_FILE", pki_->path("ca.pem")).set("SSL_CERT_DIR", pki_->dir.string());
  env.set("CURL_CA_BUNDLE", pki_->path("ca.pem"));
  Client builtin;
  o = post(builtin, good.url());
  EXPECT_TRUE(o.error.starts_with("error sending request: ")) << "unknown CA: " << o.error;
}

TEST_F(HttpTlsTest, HttpsThroughConnectProxyAndNoProxyBypass) {
  TlsServer good(*pki_, "good", "1.3");
  testing::ConnectProxy proxy;
  Client client = trusting_test_ca();
  // Both spellings are tried with the same client.
  for (const char* var : {"HTTPS_PROXY", "https_proxy"}) {
    testing::EnvScope env;
    env.set(var, proxy.url());
    auto o = post(client, good.url());
    EXPECT_EQ(o.body, "tls TLSv1.3") << var << " " << o.error;
  }
  auto targets = proxy.targets();
  ASSERT_EQ(targets.size(), 1u);  // the second request reused the pooled tunnel
  EXPECT_EQ(targets[0], "CONNECT 127.0.0.1:" + std::to_string(good.port()));

  testing::EnvScope env;
  env.set("HTTPS_PROXY", proxy.url()).set("NO_PROXY", "localhost,127.0.0.1");
  Client fresh = trusting_test_ca();
  EXPECT_EQ(post(fresh, good.url()).body, "tls TLSv1.3");
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST_F(HttpTlsTest, RedirectFromHttpsToHttpIsRefused) {
  // Any request that reached this plain server would be answered with "leaked".
  TestServer plain([](Connection& c, const RawRequest&) { c.send(answer(200, "OK", "leaked")); });
  TlsServer redirecting(*pki_, "good", "1.3", plain.url("/"));
  Client client = trusting_test_ca();
  auto o = post(client, redirecting.url());
  EXPECT_EQ(o.error, "error following redirect: refusing to leave https for http");
  // An empty request list shows the client refused the redirect before connecting to the http
  // target.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace brenvik::http
