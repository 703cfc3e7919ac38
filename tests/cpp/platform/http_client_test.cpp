/*
 * Tests the asynchronous HTTP client against local test servers whose handlers write raw
 * responses, resets or closes. The helpers post a request and read the whole body, either inside a
 * running task or under a block_on of their own, and the fixture clears the proxy variables first.
 * The cases cover headers and body on the wire, streaming, connection reuse, concurrent requests
 * on one thread, error texts by stage, header checks, refused library options, tasks dropped
 * mid-wait, redirects, proxy variables, large and bounded bodies, and the streaming UTF-8 decoder.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/async/when_all.hpp"
#include "brenvik/http/client.hpp"
#include "brenvik/http/utf8_stream.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::http {
namespace {

using testing::answer;
using testing::Connection;
using testing::RawRequest;
using testing::TestServer;

// Outcome of one post: status stays 0 when the request itself failed, and `error` holds the
// message of whichever step failed.
struct Whole {
  int status = 0;
  std::string body;
  std::string error;
};

// A failed post returns at once; otherwise the status is kept even if reading the body fails
// afterwards.
async::Task<Whole> post_whole(Client& client, Request req) {
  Whole w;
  auto r = co_await client.post(std::move(req));
  if (!r) {
    w.error = r.error().message;
    co_return w;
  }
  w.status = r->status();
  auto body = co_await r->read_all();
  if (body) {
    w.body = std::move(*body);
  } else {
    w.error = body.error().message;
  }
  co_return w;
}

// Runs one post under a block_on of its own; the client outlives that scheduler, which the reuse
// test relies on.
Whole post_once(Client& client, Request req) { return async::block_on(post_whole(client, std::move(req))); }

class HttpClientTest : public ::testing::Test {
 protected:
  // Clears the proxy variables through env_ before each test, so a proxy setting in the
  // environment cannot route these requests.
  void SetUp() override { testing::clear_proxy_env(env_); }
  testing::Watchdog watchdog_;
  testing::EnvScope env_;
};

TEST(HttpStatusText, NumberAndReasonPhrase) {
  // Known codes get their reason phrase; an unlisted code gets a placeholder.
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // Exact multiples of 1 MiB or 1 KiB are written in those units; 1000 is no multiple of 1024, so
  // it stays in bytes, and 1 takes the singular.
  EXPECT_EQ(size_text(std::size_t{64} << 20), "64 MiB");
  EXPECT_EQ(size_text(3 << 10), "3 KiB");
  EXPECT_EQ(size_text(1000), "1000 bytes");
  EXPECT_EQ(size_text(1), "1 byte");
  // The embedded bundle is Debian's Mozilla set (150 roots when this was written).
  std::string_view roots = builtin_root_certificates();
  // Counts certificate headers in the bundle; the count must equal what the library reports.
  std::size_t count = 0;
  for (std::size_t p = roots.find("-----BEGIN CERTIFICATE-----"); p != std::string_view::npos;
       p = roots.find("-----BEGIN CERTIFICATE-----", p + 1))
    ++count;
  EXPECT_EQ(builtin_root_certificate_count(), count);
  EXPECT_GT(count, 100u);
}

TEST_F(HttpClientTest, PostsHeadersAndBodyAndReadsTheAnswer) {
  TestServer server([](Connection& c, const RawRequest&) { c.send(answer(200, "OK", "{\"ok\":true}")); });
  Client client;
  auto w = post_once(client, {server.url("/v1/chat"), {{"content-type", "application/json"}, {"x-api-key", "k1"}}, "{\"a\":1}"});
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"ok\":true}");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RawRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/chat");
  // The request line goes out as HTTP/1.1.
  EXPECT_TRUE(r.head.find(" HTTP/1.1\r\n") != std::string::npos);
  EXPECT_EQ(r.body, "{\"a\":1}");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("x-api-key"), "k1");
  // The client adds none of these headers on its own.
  EXPECT_EQ(r.header("expect"), std::nullopt);
  EXPECT_EQ(r.header("accept-encoding"), std::nullopt);
  EXPECT_EQ(r.header("cookie"), std::nullopt);
}

// A 429 answer is not an error: its status and body come back the same way a success does.
TEST_F(HttpClientTest, NonSuccessStatusIsAnAnswerWithItsBody) {
  TestServer server([](Connection& c, const RawRequest&) { c.send(answer(429, "Slow Down", "quota")); });
  Client client;
  auto w = post_once(client, {server.url(), {}, "{}"});
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.body, "quota");
}

// The first piece must reach the reader while the server still holds back the rest.
TEST_F(HttpClientTest, StreamsChunksAsTheyArrive) {
  std::atomic<bool> first_seen{false};
  TestServer server([&](Connection& c, const RawRequest&) {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    // The server holds the rest back until the reader has the first piece, for up to 5000 × 2 ms =
    // 10 s, so a reader that only returned pieces at the end would stall that long.
    for (int i = 0; i < 5000 && !first_seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    c.send("6\r\nsecond\r\n0\r\n\r\n");
  });
  Client client;
  auto run = [&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> pieces;
    Request req{server.url(), {}, "{}"};  // named: see task.hpp on braced arguments
    auto r = co_await client.post(std::move(req));
    EXPECT_TRUE(r.has_value());
    if (!r) co_return pieces;
    for (;;) {
      auto c = co_await r->next_chunk();
      EXPECT_TRUE(c.has_value());
      if (!c || !*c) break;
      pieces.push_back(**c);
      first_seen = true;
    }
    co_return pieces;
  };
  auto pieces = async::block_on(run());
  EXPECT_EQ(pieces, (std::vector<std::string>{"first", "second"}));
}

TEST_F(HttpClientTest, OneClientReusesOneConnectionAcrossCalls) {
  TestServer server([](Connection& c, const RawRequest& r) { c.send(answer(200, "OK", r.body)); });
  Client client;
  auto three = [&]() -> async::Task<std::string> {
    std::string all;
    for (int i = 0; i < 3; ++i) {
      Request req{server.url(), {}, std::to_string(i)};
      all += (co_await post_whole(client, std::move(req))).body;
    }
    co_return all;
  };
  // The three posts share one task and one scheduler, and each answer echoes its request body.
  EXPECT_EQ(async::block_on(three()), "012");
  // A later call on its own scheduler still finds the pooled connection.
  EXPECT_EQ(post_once(client, {server.url(), {}, "3"}).body, "3");
  // Four posts, the last under its own block_on, went over a single connection.
  EXPECT_EQ(server.connections(), 1);
}

// Request A is answered only once request B has reached the server: both must be in flight at once.
TEST_F(HttpClientTest, RequestsProgressTogetherOnOneThread) {
  std::atomic<bool> b_arrived{false};
  // The server holds A until B has arrived, for up to 10 s; "+" marks an answer sent after B
  // reached the server, so "A+" shows both requests were in flight together.
  TestServer server([&](Connection& c, const RawRequest& r) {
    if (r.body == "A") {
      for (int i = 0; i < 5000 && !b_arrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      b_arrived = true;
    }
    c.send(answer(200, "OK", r.body + (b_arrived ? "+" : "-")));
  });
  Client client;
  std::vector<async::Task<Whole>> both;
  both.push_back(post_whole(client, {server.url(), {}, "A"}));
  both.push_back(post_whole(client, {server.url(), {}, "B"}));
  auto r = async::block_on(async::when_all(std::move(both)));
  EXPECT_EQ(r[0].body, "A+");
  EXPECT_EQ(r[1].body, "B+");
}

TEST_F(HttpClientTest, FailuresCarryTheClientsText) {
  // Each failure is matched by a prefix that names its stage: sending, when no answer came, or
  // reading the body, once the headers had arrived.
  struct Case {
    const char* name;
    TestServer::Handler handler;
    const char* prefix;
  } cases[] = {
      {"reset before answering", [](Connection& c, const RawRequest&) { c.reset(); }, "error sending request: "},
      {"closed mid-body",
       [](Connection& c, const RawRequest&) {
         // The body announces 100 bytes, but only 7 arrive before the close.
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
         c.close();
       },
       "error reading response body: "},
      {"reset mid-stream",
       [](Connection& c, const RawRequest&) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
         // The pause lets the first chunk reach the client before the reset.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         c.reset();
       },
       "error reading response body: "},
  };
  for (auto& c : cases) {
    TestServer server(c.handler);
    Client client;
    auto w = post_once(client, {server.url(), {}, "{}"});
    EXPECT_TRUE(w.error.starts_with(c.prefix)) << c.name << ": " << w.error;
  }
  Client client;
  int port = 0;
  // Opening a listener and closing it again leaves a port where a connection is refused.
  int fd = testing::listen_loopback(port);
  ::close(fd);  // nothing listens there now
  auto refused = post_once(client, {"http://127.0.0.1:" + std::to_string(port) + "/", {}, "{}"});
  EXPECT_TRUE(refused.error.starts_with("error sending request: ")) << refused.error;
  // The refusal text carries no timing in milliseconds.
  EXPECT_EQ(refused.error.find(" ms"), std::string::npos) << refused.error;
  // A malformed URL and an ftp URL also fail at the sending stage.
  auto bad_url = post_once(client, {"not a url", {}, "{}"});
  EXPECT_TRUE(bad_url.error.starts_with("error sending request: ")) << bad_url.error;
  auto ftp = post_once(client, {"ftp://127.0.0.1/", {}, "{}"});
  EXPECT_TRUE(ftp.error.starts_with("error sending request: ")) << ftp.error;
}

TEST_F(HttpClientTest, ControlCharacterInHeaderFailsBeforeSendingAndHidesTheValue) {
  TestServer server([](Connection& c, const RawRequest&) { c.send(answer(200, "OK", "")); });
  Client client;
  // A CR LF in a value is rejected before anything is sent, and the message names the header but
  // not its value.
  auto w = post_once(client, {server.url(), {{"authorization", "Bearer sk-secret\r\nx: y"}}, "{}"});
  EXPECT_EQ(w.error, "error building request: invalid value for header `authorization`");
  EXPECT_EQ(w.error.find("sk-secret"), std::string::npos);
  auto tab = post_once(client, {server.url(), {{"x-note", "a\tb"}}, "{}"});
  EXPECT_EQ(tab.status, 200);  // a tab is allowed
  // Only the tab request reached the server; the rejected one never did.
  EXPECT_EQ(server.requests().size(), 1u);
  auto bad_name = post_once(client, {server.url(), {{"bad name", "v"}}, "{}"});
  // A space in a header name fails in the same way, and the name is not shown.
  EXPECT_EQ(bad_name.error, "error building request: invalid header name");
}

// An option the HTTP library refuses fails the request before anything is sent: a transfer never
// goes out without its protocol restriction, TLS range or roots.
TEST_F(HttpClientTest, RefusedOptionFailsBeforeSending) {
  TestServer server([](Connection& c, const RawRequest&) { c.send(answer(200, "OK", "sent")); });
  struct Case {
    CURLoption option;
    const char* what;
  } cases[] = {
      {CURLOPT_PROTOCOLS_STR, "the protocol restriction"},
      {CURLOPT_SSLVERSION, "the TLS versions"},
      {CURLOPT_CAINFO_BLOB, "the CA settings"},
      {CURLOPT_CAPATH, "the CA settings"},
      {CURLOPT_PROXY_CAINFO_BLOB, "the proxy CA settings"},
      {CURLOPT_HTTPHEADER, "the request headers"},
  };
  for (const auto& c : cases) {
    ClientOptions options;
    // The hook names one libcurl option to treat as refused; each listed option fails the request
    // with the setting it guards, followed by libcurl's own text for an unknown option.
    options.refuse_option = [refused = static_cast<int>(c.option)](int option) { return option == refused; };
    Client client(std::move(options));
    auto w = post_once(client, {server.url(), {{"x-api-key", "k"}}, "{}"});
    EXPECT_EQ(w.error, std::string("error building request: the HTTP library refused ") + c.what +
                           ": An unknown option was passed in to libcurl");
  }
  // No case opened a connection, so every refusal happened before sending.
  EXPECT_EQ(server.connections(), 0);
  ClientOptions none;
  // A hook that refuses nothing lets the same request through.
  none.refuse_option = [](int) { return false; };
  Client client(std::move(none));
  EXPECT_EQ(post_once(client, {server.url(), {}, "{}"}).body, "sent");
}

// A task destroyed while it waits on a transfer, either for data or for its due resumption, leaves
// nothing behind: the data that arrives later wakes no one, and the response and the client go on.
TEST_F(HttpClientTest, TaskDestroyedWhileWaitingLeavesNothingBehind) {
  std::atomic<bool> go_on{false};
  TestServer server([&](Connection& c, const RawRequest& r) {
    if (r.body != "slow") {
      c.send(answer(200, "OK", "next"));
      return;
    }
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n");
    for (int i = 0; i < 5000 && !go_on; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    c.send("5\r\nlater\r\n0\r\n\r\n");
  });
  using Chunk = Result<std::optional<std::string>>;
  // Resumes the pending next_chunk task once, until it suspends, and destroys it when `pending`
  // goes out of scope at the end of the call.
  auto start_and_drop = [](async::Task<Chunk> pending) {
    async::detail::TaskAccess<Chunk>::handle(pending).resume();  // runs until it waits
    EXPECT_FALSE(pending.done());
  };
  // Turns a chunk result into its error message, its text, or "end" at the end of the body.
  auto text = [](const Chunk& c) { return !c ? c.error().message : *c ? **c : std::string("end"); };
  Client client;
  auto run = [&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    Request req{server.url(), {}, "slow"};
    auto r = co_await client.post(std::move(req));
    if (!r) co_return out;
    co_await async::sleep_for(std::chrono::milliseconds(50));  // "one" is buffered by now
    start_and_drop(r->next_chunk());                             // its resumption was due
    // The dropped read consumed nothing: "one" still comes out of the next read.
    out.push_back(text(co_await r->next_chunk()));
    start_and_drop(r->next_chunk());  // it was waiting for data
    go_on = true;
    co_await async::sleep_for(std::chrono::milliseconds(50));  // "later" arrives meanwhile
    out.push_back(text(co_await r->next_chunk()));
    // "end" shows the body finished normally even though two reads were dropped.
    out.push_back(text(co_await r->next_chunk()));
    Request again{server.url(), {}, "again"};
    // The same client still serves a fresh request afterwards.
    out.push_back((co_await post_whole(client, std::move(again))).body);
    co_return out;
  };
  EXPECT_EQ(async::block_on(run()), (std::vector<std::string>{"one", "later", "end", "next"}));
}

TEST_F(HttpClientTest, RedirectsKeepCredentialsOnlyOnTheSameOrigin) {
  // Answers with the method and body it received, so each case can see what the redirected request
  // carried.
  TestServer other([](Connection& c, const RawRequest& r) { c.send(answer(200, "OK", r.method + ":" + r.body)); });
  TestServer origin([&](Connection& c, const RawRequest& r) {
    // 307 and 308 keep the method and body, 303 redirects to the final path, and any other path
    // redirects to /loop, which is itself an other path, so it never ends.
    if (r.target == "/same") c.send(answer(307, "Temporary Redirect", "", "Location: /final\r\n"));
    else if (r.target == "/final") c.send(answer(200, "OK", r.method + ":" + r.body));
    else if (r.target == "/away") c.send(answer(308, "Permanent Redirect", "", "Location: " + other.url("/x") + "\r\n"));
    else if (r.target == "/see-other") c.send(answer(303, "See Other", "moved", "Location: /final\r\n"));
    else c.send(answer(302, "Found", "", "Location: /loop\r\n"));
  });
  const std::vector<Header> creds = {{"authorization", "Bearer a"}, {"x-api-key", "b"}, {"x-goog-api-key", "c"},
                                     {"content-type", "application/json"}, {"x-keep", "1"}};
  Client client;

  auto same = post_once(client, {origin.url("/same"), creds, "B"});
  EXPECT_EQ(same.body, "POST:B");
  auto final_req = origin.requests().back();
  // A redirect within the same origin keeps the credential headers.
  EXPECT_EQ(final_req.header("authorization"), "Bearer a");
  EXPECT_EQ(final_req.header("x-api-key"), "b");

  auto away = post_once(client, {origin.url("/away"), creds, "B"});
  EXPECT_EQ(away.body, "POST:B");
  ASSERT_EQ(other.requests().size(), 1u);
  auto moved = other.requests()[0];
  // After a redirect to another server the three credential headers are gone, while other headers
  // such as x-keep stay.
  EXPECT_EQ(moved.header("authorization"), std::nullopt);
  EXPECT_EQ(moved.header("x-api-key"), std::nullopt);
  EXPECT_EQ(moved.header("x-goog-api-key"), std::nullopt);
  EXPECT_EQ(moved.header("x-keep"), "1");

  auto see_other = post_once(client, {origin.url("/see-other"), creds, "B"});
  // After the 303 the request arrives as a GET with an empty body, and content-type is dropped.
  EXPECT_EQ(see_other.body, "GET:");
  EXPECT_EQ(origin.requests().back().header("content-type"), std::nullopt);

  auto loop = post_once(client, {origin.url("/loop"), creds, "B"});
  // /loop keeps redirecting to itself until the client gives up.
  EXPECT_EQ(loop.error, "error following redirect: too many redirects");
}

TEST_F(HttpClientTest, ProxyVariablesOfEitherCaseAndNoProxy) {
  TestServer target([](Connection& c, const RawRequest&) { c.send(answer(200, "OK", "direct")); });
  // A forward proxy for plain http gets the absolute URL as target.
  TestServer proxy([](Connection& c, const RawRequest& r) { c.send(answer(200, "OK", "via proxy " + r.target)); });
  Client client;
  // Both letter cases of HTTP_PROXY and ALL_PROXY route the call through the proxy, which receives
  // the absolute URL as its target.
  for (const char* var : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    testing::EnvScope env;
    env.set(var, proxy.url(""));
    auto w = post_once(client, {target.url("/p"), {}, "{}"});
    EXPECT_EQ(w.body, "via proxy " + target.url("/p")) << var;
    // NO_PROXY naming the target host makes the same call go direct.
    env.set("NO_PROXY", "127.0.0.1");
    EXPECT_EQ(post_once(client, {target.url("/p"), {}, "{}"}).body, "direct") << var;
  }
  // HTTPS variables do not apply to http URLs.
  testing::EnvScope env;
  env.set("HTTPS_PROXY", proxy.url(""));
  EXPECT_EQ(post_once(client, {target.url("/p"), {}, "{}"}).body, "direct");
}

TEST_F(HttpClientTest, LargeBodiesAndTrickledBytesArriveWhole) {
  // 6 << 20 is 6 MiB.
  const std::string big(6 << 20, 'x');
  TestServer server([&](Connection& c, const RawRequest& r) {
    if (r.target == "/big") {
      c.send(answer(200, "OK", big));
    } else {
      std::string a = answer(200, "OK", "trickled body");
      // The other path sends its whole answer one byte per send.
      for (char ch : a) c.send(std::string_view(&ch, 1));
    }
  });
  Client client;
  EXPECT_EQ(post_once(client, {server.url("/big"), {}, "{}"}).body.size(), big.size());
  EXPECT_EQ(post_once(client, {server.url("/slow"), {}, "{}"}).body, "trickled body");
}

// A bounded whole read gives up at the first piece that would pass the bound, and the client goes
// on serving requests.
TEST_F(HttpClientTest, BoundedWholeReadStopsAtTheBound) {
  // 3 << 20 = 3'145'728 bytes, so a bound one below that fails with 3145727 in the message, while
  // the 1 MiB bound is shown in units.
  const std::string big(3 << 20, 'x');
  TestServer server([&](Connection& c, const RawRequest&) { c.send(answer(200, "OK", big)); });
  Client client;
  auto read_bounded = [&](std::size_t max) {
    auto run = [&]() -> async::Task<std::string> {
      Request req{server.url("/"), {}, "{}"};  // named: g++ 12 mishandles a braced temporary here
      auto r = co_await client.post(std::move(req));
      if (!r) co_return r.error().message;
      auto body = co_await r->read_all(max);
      co_return body ? std::to_string(body->size()) : body.error().message;
    };
    return async::block_on(run());
  };
  EXPECT_EQ(read_bounded(big.size()), std::to_string(big.size()));
  EXPECT_EQ(read_bounded(big.size() - 1), "error reading response body: the body exceeds 3145727 bytes");
  EXPECT_EQ(read_bounded(1 << 20), "error reading response body: the body exceeds 1 MiB");
  // Repeating the first read shows the client still works after the failed ones.
  EXPECT_EQ(read_bounded(big.size()), std::to_string(big.size()));
}

// The decoder keeps a cut sequence between pieces and completes it with the next one; an invalid
// byte, a sequence broken by a byte that cannot continue it, or one still unfinished at finish,
// each put the replacement sequence in its place.
TEST(HttpUtf8, DecodesAcrossPiecesAndReplacesInvalidSequences) {
  struct Case {
    std::vector<std::string> pieces;
    std::string want;
  } cases[] = {
      {{"h\xC3", "\xA9llo"}, "h\xC3\xA9llo"},
      {{"\xE2", "\x82", "\xAC!"}, "\xE2\x82\xAC!"},
      {{"\xF0\x9F", "\x98\x80"}, "\xF0\x9F\x98\x80"},
      {{"a\xFFz"}, "a\xEF\xBF\xBDz"},
      {{"\xE2\x82", "z"}, "\xEF\xBF\xBDz"},                    // cut-off character, then ASCII
      {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate: each byte replaced
      {{"\xF0\x9F\x98"}, "\xEF\xBF\xBD"},                      // unfinished at the very end
      {{"\xC0\xAF"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{"\xF0", "\x90", "\x41"}, "\xEF\xBF\xBD" "A"},
  };
  for (const auto& c : cases) {
    Utf8StreamDecoder d;
    std::string out;
    for (const auto& p : c.pieces) d.decode(p, out);
    // finish flushes whatever is still held; an unfinished sequence becomes a single replacement.
    d.finish(out);
    EXPECT_EQ(out, c.want);
  }
  // utf8_lossy leaves valid input unchanged.
  EXPECT_EQ(utf8_lossy("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
}

}  // namespace
}  // namespace brenvik::http
