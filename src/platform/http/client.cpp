#include "brenvik/http/client.hpp"

#include <curl/curl.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "ascii.hpp"
#include "brenvik/async/scheduler.hpp"
#include "brenvik/http/redirect.hpp"
#include "brenvik/platform/panic.hpp"

namespace brenvik::http {

namespace detail {
extern const char kBuiltinRoots[];
extern const std::size_t kBuiltinRootsSize;
extern const std::size_t kBuiltinRootCount;
}  // namespace detail

std::string_view builtin_root_certificates() noexcept {
  return {detail::kBuiltinRoots, detail::kBuiltinRootsSize};
}
std::size_t builtin_root_certificate_count() noexcept { return detail::kBuiltinRootCount; }

namespace detail {

namespace {

constexpr long kTlsRange = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
// A streaming reader that falls behind pauses the transfer at this much buffered body.
constexpr std::size_t kPauseAt = 1 << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) panic("the HTTP library cannot be initialised");
  });
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Names the header, never its value: values carry credentials.
std::optional<HttpError> check_headers(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (h.name.empty()) return HttpError{"error building request: empty header name"};
    for (unsigned char c : h.name)
      if (!is_token_char(c)) return HttpError{"error building request: invalid header name"};
    for (unsigned char c : h.value)
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return HttpError{"error building request: invalid value for header `" + h.name + "`"};
  }
  return std::nullopt;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_either(const char* lower, const char* upper) {
  if (auto v = env(lower)) return v;
  return env(upper);
}

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts that bypass the proxy
};

// Read per request, so a change of the environment between calls takes effect.
ProxyChoice choose_proxy(std::string_view url) {
  ProxyChoice c;
  std::optional<std::string> p = istarts_with(url, "https://") ? env_either("https_proxy", "HTTPS_PROXY")
                                                               : env_either("http_proxy", "HTTP_PROXY");
  if (!p) p = env_either("all_proxy", "ALL_PROXY");
  if (p) c.proxy = *p;
  if (auto np = env_either("no_proxy", "NO_PROXY")) c.no_proxy = *np;
  return c;
}

// Drops timings such as " after 3 ms" that libcurl puts into its messages, so one failure always
// reads the same.
std::string without_timings(std::string s) {
  for (std::size_t pos = s.find(" after "); pos != std::string::npos; pos = s.find(" after ", pos + 1)) {
    std::size_t i = pos + 7, j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j > i && s.compare(j, 3, " ms") == 0) {
      s.erase(pos, j + 3 - pos);
      pos = pos == 0 ? 0 : pos - 1;
    }
  }
  return s;
}

}  // namespace

struct Transfer;

// One libcurl multi handle (the connection pool) and its binding to the running scheduler.
// Bound while it has transfers; idle, it holds no watch, timer or hook of any scheduler.
struct ClientCore {
  CURLM* multi = nullptr;
  std::string roots;  // PEM of the trusted roots (the built-in set unless a test gave its own)
  async::Scheduler* sched = nullptr;
  std::uint64_t drop_hook = 0;
  async::TimerId timer;
  std::set<int> fds;
  std::set<Transfer*> active;
  std::function<bool(int)> refuse_option;  // a test's stand-in for libcurl refusing an option

  explicit ClientCore(ClientOptions options);
  ~ClientCore();
  std::optional<HttpError> start(Transfer& t, async::Scheduler* s);
  void finish(Transfer& t, CURLcode result);
  void remove(Transfer& t) noexcept;
  void detach(bool scheduler_gone) noexcept;
  void drive(curl_socket_t fd, int mask);

  static int on_socket(CURL*, curl_socket_t s, int what, void* clientp, void*);
  static int on_timer(CURLM*, long timeout_ms, void* clientp);
};

struct TransferWait;

struct Transfer {
  std::shared_ptr<ClientCore> core;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  int status = 0;
  bool headers_done = false;
  std::string location;
  std::string buffer;
  bool paused = false;
  bool discard = false;
  bool in_multi = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string abandoned;  // set when the scheduler went away mid-transfer
  TransferWait* waiter = nullptr;  // the task waiting for this transfer to move on, if any

  explicit Transfer(std::shared_ptr<ClientCore> c) : core(std::move(c)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (in_multi) core->remove(*this);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  void wake();

  std::string error_text() const {
    if (!abandoned.empty()) return abandoned;
    if (errbuf[0] != '\0') return without_timings(errbuf);
    return curl_easy_strerror(result);
  }

  std::optional<HttpError> setup(const std::vector<Header>& headers, bool post);

  static size_t on_header(char* data, size_t size, size_t n, void* userp);
  static size_t on_write(char* data, size_t size, size_t n, void* userp);
};

ClientCore::ClientCore(ClientOptions options) : refuse_option(std::move(options.refuse_option)) {
  global_init();
  roots = options.root_certificates_pem ? std::move(*options.root_certificates_pem)
                                        : std::string(builtin_root_certificates());
  multi = curl_multi_init();
  if (multi == nullptr) panic("the HTTP client cannot be created");
  // Without its callbacks the pool would never move a transfer on.
  if (curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket) != CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this) != CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer) != CURLM_OK ||
      curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this) != CURLM_OK)
    panic("the HTTP client cannot be created");
}

ClientCore::~ClientCore() {
  detach(false);
  curl_multi_cleanup(multi);  // closes the pooled connections
}

int ClientCore::on_socket(CURL*, curl_socket_t s, int what, void* clientp, void*) {
  auto* core = static_cast<ClientCore*>(clientp);
  if (core->sched == nullptr) return 0;
  if (what == CURL_POLL_REMOVE) {
    core->sched->unwatch(s);
    core->fds.erase(s);
    return 0;
  }
  unsigned interest = 0;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) interest |= async::kReadable;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) interest |= async::kWritable;
  core->sched->watch(s, interest, [core, s](unsigned ready) {
    int mask = 0;
    if (ready & async::kReadable) mask |= CURL_CSELECT_IN;
    if (ready & async::kWritable) mask |= CURL_CSELECT_OUT;
    if (ready & async::kIoError) mask |= CURL_CSELECT_ERR;
    core->drive(s, mask);
  });
  core->fds.insert(s);
  return 0;
}

int ClientCore::on_timer(CURLM*, long timeout_ms, void* clientp) {
  auto* core = static_cast<ClientCore*>(clientp);
  if (core->sched == nullptr) return 0;
  if (core->timer) core->sched->cancel_timer(core->timer);
  core->timer = {};
  if (timeout_ms >= 0) {
    // libcurl must not be re-entered from its own callback: the timer fires from the loop.
    core->timer = core->sched->add_timer(async::SteadyClock::now() + std::chrono::milliseconds(timeout_ms), [core] {
      core->timer = {};
      core->drive(CURL_SOCKET_TIMEOUT, 0);
    });
  }
  return 0;
}

void ClientCore::drive(curl_socket_t fd, int mask) {
  int running = 0;
  curl_multi_socket_action(multi, fd, mask, &running);
  // Collect first: a message does not survive removing its handle.
  std::vector<std::pair<Transfer*, CURLcode>> done;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* priv = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
    done.emplace_back(reinterpret_cast<Transfer*>(priv), msg->data.result);
  }
  for (auto& [t, code] : done) finish(*t, code);
}

std::optional<HttpError> ClientCore::start(Transfer& t, async::Scheduler* s) {
  if (sched != s) {
    if (sched != nullptr && !active.empty()) panic("an HTTP client was used by two schedulers at once");
    detach(false);
    sched = s;
    drop_hook = s->on_drop([this] { detach(true); });
  }
  if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
    if (active.empty()) detach(false);
    return HttpError{"error sending request: the transfer could not be started"};
  }
  t.in_multi = true;
  active.insert(&t);
  return std::nullopt;
}

void ClientCore::finish(Transfer& t, CURLcode result) {
  t.finished = true;
  t.result = result;
  t.wake();  // before remove(): going idle unbinds the scheduler that wake() posts to
  remove(t);
}

void ClientCore::remove(Transfer& t) noexcept {
  if (!t.in_multi) return;
  curl_multi_remove_handle(multi, t.easy);
  t.in_multi = false;
  active.erase(&t);
  if (active.empty()) detach(false);
}

void ClientCore::detach(bool scheduler_gone) noexcept {
  if (sched == nullptr) return;
  // Transfers still running when their scheduler goes cannot go on: they end as failed.
  for (Transfer* t : std::set<Transfer*>(active)) {
    t->abandoned = "the call that sent the request has ended";
    t->waiter = nullptr;
    t->finished = true;
    t->result = CURLE_ABORTED_BY_CALLBACK;
    curl_multi_remove_handle(multi, t->easy);
    t->in_multi = false;
  }
  active.clear();
  async::Scheduler* s = std::exchange(sched, nullptr);
  if (!scheduler_gone) {
    for (int fd : fds) s->unwatch(fd);
    if (timer) s->cancel_timer(timer);
    s->cancel_on_drop(drop_hook);
  }
  fds.clear();
  timer = {};
  drop_hook = 0;
}

size_t Transfer::on_header(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": a new answer (an interim 1xx one comes before the final).
    t->location.clear();
    t->status = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < sp + 4; ++i)
        code = code * 10 + (line[i] - '0');
      t->status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) {
      t->headers_done = true;
      t->wake();
    }
  } else if (istarts_with(line, "location:")) {
    t->location = std::string(trim(line.substr(9)));
  }
  return size * n;
}

size_t Transfer::on_write(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::size_t total = size * n;
  if (t->discard) return total;
  if (t->buffer.size() >= kPauseAt) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->buffer.append(data, total);
  t->wake();
  return total;
}

std::optional<HttpError> Transfer::setup(const std::vector<Header>& headers, bool post) {
  easy = curl_easy_init();
  if (easy == nullptr) return HttpError{"error building request: the transfer could not be created"};
  // Every option counts: a transfer missing one (the protocol restriction, the TLS range, the
  // roots) must never be sent. The first refusal is kept and the rest skipped.
  CURLcode refused = CURLE_OK;
  const char* refused_what = nullptr;
  auto set = [&](CURLoption opt, auto value, const char* what) {
    if (refused_what != nullptr) return;
    CURLcode rc = core->refuse_option && core->refuse_option(static_cast<int>(opt)) ? CURLE_UNKNOWN_OPTION
                                                                                   : curl_easy_setopt(easy, opt, value);
    if (rc != CURLE_OK) {
      refused = rc;
      refused_what = what;
    }
  };
  curl_blob roots_blob{const_cast<char*>(core->roots.data()), core->roots.size(), CURL_BLOB_NOCOPY};
  set(CURLOPT_PRIVATE, reinterpret_cast<char*>(this), "the transfer's own data");
  set(CURLOPT_ERRORBUFFER, static_cast<char*>(errbuf), "the error buffer");
  set(CURLOPT_URL, url.c_str(), "the address");
  set(CURLOPT_PROTOCOLS_STR, "http,https", "the protocol restriction");
  set(CURLOPT_FOLLOWLOCATION, 0L, "the redirect setting");  // followed here, with the credential rule
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "the HTTP version");
  set(CURLOPT_NOSIGNAL, 1L, "the no-signal setting");
  set(CURLOPT_SSLVERSION, kTlsRange, "the TLS versions");
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr), "the CA settings");
  set(CURLOPT_CAPATH, static_cast<char*>(nullptr), "the CA settings");
  set(CURLOPT_CAINFO_BLOB, &roots_blob, "the CA settings");
  set(CURLOPT_PROXY_SSLVERSION, kTlsRange, "the proxy TLS versions");
  set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr), "the proxy CA settings");
  set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr), "the proxy CA settings");
  set(CURLOPT_PROXY_CAINFO_BLOB, &roots_blob, "the proxy CA settings");
  // libcurl would read only some of the proxy variables itself; an explicit (maybe empty) value
  // turns its own lookup off.
  ProxyChoice proxy = choose_proxy(url);
  set(CURLOPT_PROXY, proxy.proxy.c_str(), "the proxy");
  set(CURLOPT_NOPROXY, proxy.no_proxy.c_str(), "the proxy exceptions");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "the proxy header setting");
  // No connect time-out either (libcurl's default is 300 s): the longest it accepts.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX), "the connect time-out");
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header, "the header reader");
  set(CURLOPT_HEADERDATA, static_cast<void*>(this), "the header reader");
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_write, "the body reader");
  set(CURLOPT_WRITEDATA, static_cast<void*>(this), "the body reader");
  if (post) {
    set(CURLOPT_POST, 1L, "the method");
    set(CURLOPT_POSTFIELDS, body.data(), "the request body");
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()), "the request body");
  } else {
    set(CURLOPT_HTTPGET, 1L, "the method");
  }
  for (const auto& h : headers) {
    // "name;" is libcurl's way to send a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(header_list, line.c_str());
    if (next == nullptr) return HttpError{"error building request: out of memory"};
    header_list = next;
  }
  curl_slist* next = curl_slist_append(header_list, "Expect:");
  if (next == nullptr) return HttpError{"error building request: out of memory"};
  header_list = next;
  set(CURLOPT_HTTPHEADER, header_list, "the request headers");
  if (refused_what != nullptr)
    return HttpError{std::string("error building request: the HTTP library refused ") + refused_what + ": " +
                     curl_easy_strerror(refused)};
  return std::nullopt;
}

// The registration of a task waiting on a transfer, kept on the transfer from the suspension
// until the resumption. It leaves nothing behind: destroyed before it resumed its task, it takes
// itself off the transfer and cancels a resumption that is due. The resumption runs from a
// scheduler timer rather than the ready queue, because a queued handle cannot be taken back.
struct TransferWait {
  Transfer& t;
  std::coroutine_handle<> handle;
  async::Scheduler* sched = nullptr;
  async::TimerId due;

  explicit TransferWait(Transfer& transfer) noexcept : t(transfer) {}
  TransferWait(const TransferWait&) = delete;
  TransferWait& operator=(const TransferWait&) = delete;
  ~TransferWait() {
    if (t.waiter != this) return;  // resumed already, or its scheduler went away (detach)
    t.waiter = nullptr;
    if (due) sched->cancel_timer(due);
  }

  void wait(std::coroutine_handle<> h) {
    handle = h;
    sched = async::Scheduler::current();
    if (sched == nullptr) panic("an HTTP transfer was awaited outside a running scheduler");
    t.waiter = this;
  }
  void resume_soon() {
    if (due) return;
    due = sched->add_timer(async::SteadyClock::now(), [this] {
      due = {};
      t.waiter = nullptr;
      handle.resume();  // may destroy this awaiter: nothing of it is used afterwards
    });
  }
};

void Transfer::wake() {
  if (waiter != nullptr) waiter->resume_soon();
}

// Resumes the awaiting task once `pred` holds for the transfer. Always suspends (see task.hpp).
template <class Pred>
struct TransferAwaiter : TransferWait {
  Pred pred;
  TransferAwaiter(Transfer& transfer, Pred p) : TransferWait(transfer), pred(std::move(p)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    wait(h);
    if (pred(t)) resume_soon();
  }
  void await_resume() const noexcept {}
};
template <class Pred>
TransferAwaiter<Pred> until(Transfer& t, Pred p) {
  return TransferAwaiter<Pred>(t, std::move(p));
}

bool headers_or_end(const Transfer& t) { return t.headers_done || t.finished; }
bool data_or_end(const Transfer& t) { return !t.buffer.empty() || t.finished; }
bool at_end(const Transfer& t) { return t.finished; }

async::Task<Result<Response>> post_impl(std::shared_ptr<ClientCore> core, Request req);
Response make_response(std::shared_ptr<Transfer> t);
async::Task<Result<std::optional<std::string>>> next_chunk_impl(std::shared_ptr<Transfer> t);

}  // namespace detail

// --- Response ----------------------------------------------------------------------------------

Response::Response(std::shared_ptr<detail::Transfer> t) noexcept : transfer_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

Response detail::make_response(std::shared_ptr<detail::Transfer> t) { return Response(std::move(t)); }

int Response::status() const noexcept { return transfer_ ? transfer_->status : 0; }

async::Task<Result<std::optional<std::string>>> Response::next_chunk() {
  return detail::next_chunk_impl(transfer_);
}

async::Task<Result<std::string>> Response::read_all(std::size_t max_bytes) {
  std::shared_ptr<detail::Transfer> t = transfer_;
  std::string out;
  for (;;) {
    auto chunk = co_await detail::next_chunk_impl(t);
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    if (!*chunk) co_return out;
    if ((*chunk)->size() > max_bytes - out.size())
      co_return std::unexpected(HttpError{"error reading response body: the body exceeds " + size_text(max_bytes)});
    if (out.empty()) {
      out = std::move(**chunk);
    } else {
      out += **chunk;
    }
  }
}

// --- Client ------------------------------------------------------------------------------------

Client::Client(ClientOptions options) : core_(std::make_shared<detail::ClientCore>(std::move(options))) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

async::Task<Result<Response>> Client::post(Request request) { return detail::post_impl(core_, std::move(request)); }

namespace detail {

async::Task<Result<std::optional<std::string>>> next_chunk_impl(std::shared_ptr<Transfer> t) {
  if (!t) panic("read from an empty HTTP response");
  co_await until(*t, data_or_end);
  if (!t->buffer.empty()) {
    std::string out = std::move(t->buffer);
    t->buffer.clear();
    if (t->paused && t->in_multi) {
      t->paused = false;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
    co_return std::optional<std::string>(std::move(out));
  }
  if (t->result != CURLE_OK) co_return std::unexpected(HttpError{"error reading response body: " + t->error_text()});
  co_return std::optional<std::string>();
}

async::Task<Result<Response>> post_impl(std::shared_ptr<ClientCore> core, Request req) {
  if (auto bad = check_headers(req.headers)) co_return std::unexpected(std::move(*bad));
  async::Scheduler* sched = async::Scheduler::current();
  if (sched == nullptr) panic("an HTTP request was sent outside a running scheduler");
  Hop hop{std::move(req.url), std::move(req.headers), true};
  for (int redirects = 0;; ++redirects) {
    auto t = std::make_shared<Transfer>(core);
    t->url = hop.url;
    if (hop.post) t->body = req.body;
    if (auto bad = t->setup(hop.headers, hop.post)) co_return std::unexpected(std::move(*bad));
    if (auto bad = core->start(*t, sched)) co_return std::unexpected(std::move(*bad));
    co_await until(*t, headers_or_end);
    if (!t->headers_done) co_return std::unexpected(HttpError{"error sending request: " + t->error_text()});
    auto next = next_hop(hop, t->status, t->location, redirects);
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (!*next) co_return make_response(std::move(t));
    // Read the redirect's own body to its end so its connection can serve the next hop.
    t->discard = true;
    t->buffer.clear();
    if (t->paused && t->in_multi) {
      t->paused = false;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
    co_await until(*t, at_end);
    hop = std::move(**next);
  }
}

}  // namespace detail

}  // namespace brenvik::http
