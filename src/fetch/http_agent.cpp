// SPDX-License-Identifier: Apache-2.0
#include "http_agent.h"

#include <algorithm>
#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include "address_check.h"
#include "text.h"
#include "trusted_roots.h"

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::string_view FAILURE = "{}: {}";
constexpr std::string_view NOT_A_URL = "{} is not a URL";
constexpr std::string_view HEADER_TOO_LONG = "a response header is too long";
constexpr std::string_view HEADER_CUT_OFF = "the response ended before its header did";
constexpr std::string_view BODY_TOO_LONG = "the body reached the limit of {} bytes";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// A refused response whose body is announced this short is let through, unkept, so that its
// connection can serve the host's next request (often the page right after a missing robots
// file). A longer one, or one that takes longer than DRAIN_TIME after its headers, ends the
// transfer and its connection. Bounds, not tunings: a not-found page is a few KiB, and a body
// that takes longer than half a second to arrive costs more than a new connection would.
constexpr std::size_t DRAIN_LIMIT = 65536;
constexpr std::chrono::milliseconds DRAIN_TIME{500};
// A kept connection idle longer than this is closed: past the longest wait between two requests
// to one host (two minutes, politeness.h), the host has left the rotation, and servers close
// theirs sooner anyway.
constexpr std::chrono::seconds CONNECTION_MAX_IDLE{125};
constexpr long MAX_KEPT_CONNECTIONS = 1024;
// Speed: libcurl reads into a buffer of this size. BM_GetKeptAlive of an average page: 183 us
// with libcurl's 16 KiB, 130 us with 256 KiB.
constexpr long RECEIVE_BUFFER = 256 * 1024;
constexpr const char* TLS13_SUITES = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// How long a host name's answer is used (libcurl's own default), and how often answers older
// than that are swept out of the cache.
constexpr std::chrono::seconds DNS_LIFETIME{60};
constexpr std::chrono::seconds DNS_SWEEP_EVERY{30};

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return {};
}

// One kept connection per host in rotation, but never more than half the descriptors the
// process may open.
long connection_cache_size() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? 2 * MAX_KEPT_CONNECTIONS : limit.rlim_cur;
  return std::clamp(static_cast<long>(soft / 2), 8L, MAX_KEPT_CONNECTIONS);
}

// Owners of the libcurl handles, each freed by its own function.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* handle) const { Free(handle); }
};
using EasyHandle = std::unique_ptr<CURL, Freer<curl_easy_cleanup>>;
using MultiHandle = std::unique_ptr<CURLM, Freer<curl_multi_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, Freer<curl_slist_free_all>>;

// A setup step's failure, naming what could not be set up.
std::unexpected<std::string> setup_failure(std::string_view what, std::string_view why) {
  return std::unexpected(fmt::format("the HTTP agent could not set {}: {}", what, why));
}

// Sets one option of `curl`; the message names the option (`name`) when libcurl refuses it.
template <class Value>
std::expected<void, std::string> set_option(CURL* curl, CURLoption option, std::string_view name,
                                            Value value) {
  if (const CURLcode code = curl_easy_setopt(curl, option, value); code != CURLE_OK)
    return setup_failure(name, curl_easy_strerror(code));
  return {};
}

// The reason a transfer that did not end well gives: libcurl's message, or what it stands for.
std::string_view transfer_failure(std::optional<CURLcode> code, const char* error, bool headers_complete) {
  // libcurl's text for a header line past its limit is that of memory running out.
  if (code == CURLE_OUT_OF_MEMORY && !headers_complete) return HEADER_TOO_LONG;
  if (error[0] != '\0') return error;
  if (code) return curl_easy_strerror(*code);
  return "the transfer could not run";
}

// libcurl's message for a time-out gives the milliseconds of its own request ("Operation timed
// out after 5995 milliseconds with ..."). The time that ran out is the whole get's, which may
// have begun with earlier requests: the message gives `whole` instead.
std::string with_whole_time(std::string_view message, std::chrono::milliseconds whole) {
  const std::size_t after = message.find(" after ");
  if (after == npos) return std::string(message);
  const std::size_t digits = after + 7;
  std::size_t end = digits;
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  if (end == digits) return std::string(message);
  return fmt::format("{}{}{}", message.substr(0, digits), whole.count(), message.substr(end));
}

}  // namespace

// One request: what its responses say and what becomes of its body. Made fresh for each request,
// so nothing carries over from the one before; libcurl's callbacks write into it.
struct HttpAgent::Transfer {
  Transfer(CURL* handle, const Acceptor& accept, std::string_view named, Clock& time)
      : curl(handle), acceptor(&accept), address(named), clock(&time) {}

  CURL* curl;
  const Acceptor* acceptor;
  std::string_view address;  // the address the get was asked for, which reasons name
  Clock* clock;

  ResponseHead head;
  bool status_line_next = true;         // the next header line opens a response's header block
  std::string body;
  bool decided = false;                 // the final response has been decided on
  bool redirect = false;                // the final response is a redirect, left to the caller
  std::optional<std::string> refusal;   // the reason the final response was refused
  std::optional<Instant> settled;       // when it was refused
  bool draining = false;                // a body let through unkept, for its connection's sake
  std::size_t drained = 0;
  Instant drain_deadline{};

  // The status of the response being read.
  long status() const;
  // The verdict on the final response (response.h), once. False when it is refused; the request
  // is settled at that moment.
  bool decide();
  // At the end of a response's headers (see the definition).
  bool headers_done();
  // Lets the body of a response that is not kept through, when it is announced short enough,
  // so that its connection can serve the next request; DRAIN_LIMIT and DRAIN_TIME bound it.
  bool drain();
  // The response's body, or the reason there is none. `error` is libcurl's message. A transfer
  // that broke off, or brought no whole header, sets `failed`.
  std::expected<std::string, std::string> outcome(std::optional<CURLcode> code, const std::string& error,
                                                  bool& failed);
  // One header line as libcurl hands it over; false ends the transfer.
  bool header_line(std::string_view line);
  // A piece of the body; false ends the transfer.
  bool body_piece(std::string_view piece);

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
};

long HttpAgent::Transfer::status() const {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool HttpAgent::Transfer::decide() {
  decided = true;
  refusal = refusal_of(status(), head, *acceptor, address);
  if (refusal) {
    settled = clock->monotonic_now();
    return false;
  }
  // A body of announced length is read into one buffer, not one grown by doubling. The
  // announcement is only a hint: the limit is still counted byte by byte.
  if (head.content_length) body.reserve(std::min(*head.content_length, BODY_LIMIT));
  return true;
}

// Interim responses come before the final one. A redirect (a redirect status with a Location) is
// left to the caller, and any other final response decided; the body of either that is not kept
// is let through under the drain limits, or the transfer ends here.
bool HttpAgent::Transfer::headers_done() {
  head.complete = true;
  const long code = status();
  if (code < 200) {  // an interim response: the next block is another response's
    status_line_next = true;
    return true;
  }
  if (decided) return true;
  if (is_redirect_status(code) && head.location) {
    redirect = true;
    decided = true;
    refusal = fmt::format(FAILURE, address, code);  // what it gives when it is not followed
    settled = clock->monotonic_now();
    return drain();
  }
  if (decide()) return true;
  return drain();
}

bool HttpAgent::Transfer::drain() {
  draining = head.content_length ? *head.content_length <= DRAIN_LIMIT : head.chunked;
  drain_deadline = clock->monotonic_now() + DRAIN_TIME;
  return draining;
}

std::expected<std::string, std::string> HttpAgent::Transfer::outcome(std::optional<CURLcode> code,
                                                                     const std::string& error, bool& failed) {
  if (refusal) return std::unexpected(std::move(*refusal));
  failed = code != CURLE_OK || !head.complete;
  if (code != CURLE_OK)
    return std::unexpected(fmt::format(FAILURE, address, transfer_failure(code, error.c_str(), head.complete)));
  // libcurl takes a response whose connection closed within its header as complete.
  if (!head.complete) return std::unexpected(fmt::format(FAILURE, address, HEADER_CUT_OFF));
  if (!decided && !decide()) return std::unexpected(std::move(*refusal));  // a response without a body
  if (!is_valid_utf8(body)) return std::unexpected(fmt::format(FAILURE, address, NOT_UTF8));
  return std::move(body);
}

bool HttpAgent::Transfer::header_line(std::string_view line) {
  // A status line is only ever the first line of a header block (a later line that begins with
  // "HTTP/" is a header like any other): a new response, whose own headers alone count.
  if (status_line_next) {
    status_line_next = false;
    head = {};
    return true;
  }
  if (head.complete) return true;  // trailers after a final response's body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return headers_done();
  head.note_field(line);
  return true;
}

bool HttpAgent::Transfer::body_piece(std::string_view piece) {
  if (draining) {
    drained += piece.size();
    return drained <= DRAIN_LIMIT;
  }
  if (!decided && !decide()) return false;
  if (body.size() + piece.size() >= BODY_LIMIT) {
    refusal = fmt::format(FAILURE, address, fmt::format(BODY_TOO_LONG, BODY_LIMIT));
    return false;
  }
  body.append(piece);
  return true;
}

std::size_t HttpAgent::Transfer::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  return static_cast<Transfer*>(user)->header_line(std::string_view(data, n)) ? n : 0;
}

std::size_t HttpAgent::Transfer::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  return static_cast<Transfer*>(user)->body_piece(std::string_view(data, n)) ? n : 0;
}

// The agent's lasting state: the handles that keep connections and TLS sessions between
// requests, the parsed roots, and the settings every request runs with.
struct HttpAgent::Impl {
  Clock* clock = nullptr;
  MultiHandle multi;  // holds the kept connections between requests
  EasyHandle curl;    // carries the settings below from one request to the next
  std::optional<TrustedRoots> roots;  // parsed once; every TLS connection takes a reference
  HeaderList headers;
  std::string user_agent;
  std::string proxy;
  std::string no_proxy;
  std::chrono::milliseconds time_limit = REQUEST_TIMEOUT;
  Instant last_sweep{};  // of the name cache
  // libcurl's message for the request being run; it lives as long as the handle that writes it.
  char error[CURL_ERROR_SIZE] = {};

  // Every TLS connection verifies against the one parsed root store.
  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user);
  // The handles and the trusted roots; the message names what could not be made.
  std::expected<void, std::string> make_handles();
  // The options every request runs with, set once: a request sets only its address, its time
  // left, how long name answers last, and where its Transfer is.
  std::expected<void, std::string> configure();
  // What a request sends, how it is read, and through what.
  std::expected<void, std::string> configure_requests();
  // Trust: the parsed web roots only (see the definition).
  std::expected<void, std::string> configure_trust();
  // Keeps libcurl's name answers between transfers, swept now and then (see the definition).
  // Called before each request, at `now`.
  std::expected<void, std::string> keep_name_answers(Instant now);
  // Points the settings at a fresh transfer for `url` (parsed already; `text` when libcurl's
  // parser refused it, so that the request fails in libcurl's own words), with `left` of the time
  // limit, and clears the message of the request before.
  std::expected<void, std::string> prepare(Transfer& transfer, CURLU* url, const std::string& text,
                                           std::chrono::milliseconds left);
  // Runs `transfer` to its end, or cuts it off once a body let through unkept has had its time.
  // libcurl's result when the transfer ended by itself; nothing when it was cut off or could not
  // run.
  std::optional<CURLcode> run(const Transfer& transfer);
  // How long one wait for the transfer's sockets may last: until a drained body's time is up, or
  // a second; nothing when that time is up already.
  std::optional<int> wait_ms(const Transfer& transfer);
};

CURLcode HttpAgent::Impl::on_ssl_context(CURL*, void* ssl_context, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<Impl*>(user)->roots->store());
  return CURLE_OK;
}

std::expected<void, std::string> HttpAgent::Impl::make_handles() {
  multi.reset(curl_multi_init());
  curl.reset(curl_easy_init());
  headers.reset(curl_slist_append(nullptr, "Accept: */*"));
  if (!multi || !curl || !headers) return setup_failure("up its handles", "out of memory");
  if (const CURLMcode code = curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, connection_cache_size());
      code != CURLM_OK)
    return setup_failure("CURLMOPT_MAXCONNECTS", curl_multi_strerror(code));
  auto built_in = TrustedRoots::built_in();
  if (!built_in) return std::unexpected("the HTTP agent could not set " + built_in.error());
  roots.emplace(std::move(*built_in));
  return {};
}

std::expected<void, std::string> HttpAgent::Impl::configure() {
  if (auto set = configure_requests(); !set) return set;
  return configure_trust();
}

// The option's own name goes into the message.
#define PELLAM_SET(curl, option, value) set_option(curl, option, #option, value)

std::expected<void, std::string> HttpAgent::Impl::configure_requests() {
  CURL* const c = curl.get();
  for (auto result : {
           PELLAM_SET(c, CURLOPT_USERAGENT, user_agent.c_str()),
           PELLAM_SET(c, CURLOPT_HTTPHEADER, headers.get()),
           PELLAM_SET(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
           // The time limit also covers name resolution.
           PELLAM_SET(c, CURLOPT_QUICK_EXIT, 1L),
           PELLAM_SET(c, CURLOPT_NOSIGNAL, 1L),
           // Redirects are never followed here: the fetcher decides on every one.
           PELLAM_SET(c, CURLOPT_FOLLOWLOCATION, 0L),
           PELLAM_SET(c, CURLOPT_PROTOCOLS_STR, "http,https"),
           PELLAM_SET(c, CURLOPT_MAXAGE_CONN, static_cast<long>(CONNECTION_MAX_IDLE.count())),
           // A page arrives in a few large reads rather than many of 16 KiB.
           PELLAM_SET(c, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER),
           PELLAM_SET(c, CURLOPT_PROXY, proxy.c_str()),
           PELLAM_SET(c, CURLOPT_NOPROXY, no_proxy.c_str()),
           // A tunnel's answer is no response.
           PELLAM_SET(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
           PELLAM_SET(c, CURLOPT_ERRORBUFFER, error),
           PELLAM_SET(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header),
           PELLAM_SET(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body),
       })
    if (!result) return result;
  return {};
}

// The parsed web roots only. The system's store is never consulted, and libcurl's own store
// cache stays off, so nothing but on_ssl_context decides what a connection trusts.
std::expected<void, std::string> HttpAgent::Impl::configure_trust() {
  CURL* const c = curl.get();
  for (auto result : {
           PELLAM_SET(c, CURLOPT_CAINFO, nullptr),
           PELLAM_SET(c, CURLOPT_CAPATH, nullptr),
           PELLAM_SET(c, CURLOPT_CA_CACHE_TIMEOUT, 0L),
           PELLAM_SET(c, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_context),
           PELLAM_SET(c, CURLOPT_SSL_CTX_DATA, this),
           PELLAM_SET(c, CURLOPT_SSL_VERIFYPEER, 1L),
           PELLAM_SET(c, CURLOPT_SSL_VERIFYHOST, 2L),
           PELLAM_SET(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2),
           // OpenSSL's own TLS 1.3 suites, AES-128 first as browsers order them (the server
           // picks, and most take the client's order). Speed: BM_GetKeptAlive/https of an
           // average page 278 us of CPU against 333 us with AES-256 first.
           PELLAM_SET(c, CURLOPT_TLS13_CIPHERS, TLS13_SUITES),
       })
    if (!result) return result;
  return {};
}

// libcurl walks its whole cache of name answers for stale ones at the end of every transfer:
// with many hosts in rotation, a walk over all of them for each page. Answers are kept without
// that walk, and one transfer every DNS_SWEEP_EVERY sweeps out those older than DNS_LIFETIME,
// so none is used longer than the two together.
std::expected<void, std::string> HttpAgent::Impl::keep_name_answers(Instant now) {
  const bool sweep = now - last_sweep >= DNS_SWEEP_EVERY;
  if (sweep) last_sweep = now;
  return PELLAM_SET(curl.get(), CURLOPT_DNS_CACHE_TIMEOUT, sweep ? static_cast<long>(DNS_LIFETIME.count()) : -1L);
}

std::expected<void, std::string> HttpAgent::Impl::prepare(Transfer& transfer, CURLU* url, const std::string& text,
                                                          std::chrono::milliseconds left) {
  CURL* const c = curl.get();
  error[0] = '\0';
  for (auto result : {
           PELLAM_SET(c, CURLOPT_CURLU, url),
           PELLAM_SET(c, CURLOPT_URL, url != nullptr ? nullptr : text.c_str()),
           PELLAM_SET(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count()))),
           PELLAM_SET(c, CURLOPT_HEADERDATA, &transfer),
           PELLAM_SET(c, CURLOPT_WRITEDATA, &transfer),
       })
    if (!result) return result;
  return {};
}

#undef PELLAM_SET

std::optional<int> HttpAgent::Impl::wait_ms(const Transfer& transfer) {
  if (!transfer.draining) return 1000;
  const auto left = transfer.drain_deadline - clock->monotonic_now();
  if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::optional<CURLcode> HttpAgent::Impl::run(const Transfer& transfer) {
  if (curl_multi_add_handle(multi.get(), curl.get()) != CURLM_OK) return std::nullopt;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
    const std::optional<int> wait = wait_ms(transfer);
    if (!wait || curl_multi_poll(multi.get(), nullptr, 0, *wait, nullptr) != CURLM_OK) break;
  }
  std::optional<CURLcode> result;
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  curl_multi_remove_handle(multi.get(), curl.get());  // an unfinished transfer closes its connection
  return result;
}


std::expected<HttpAgent, std::string> HttpAgent::create(std::string user_agent, Clock& clock) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return setup_failure("up libcurl", curl_easy_strerror(global));
  auto impl = std::make_unique<Impl>();
  impl->clock = &clock;
  if (auto made = impl->make_handles(); !made) return std::unexpected(std::move(made.error()));
  impl->user_agent = std::move(user_agent);
  // The proxy is read once, here; set explicitly so libcurl's own environment rules never apply.
  impl->proxy = first_env({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"});
  impl->no_proxy = first_env({"NO_PROXY", "no_proxy"});
  if (auto configured = impl->configure(); !configured) return std::unexpected(std::move(configured.error()));
  return HttpAgent(std::move(impl));
}

HttpAgent::HttpAgent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

void HttpAgent::trust_test_root(std::string_view pem) { impl_->roots->add_pem(pem); }

std::chrono::milliseconds HttpAgent::time_limit() const { return impl_->time_limit; }

void HttpAgent::set_time_limit(std::chrono::milliseconds limit) { impl_->time_limit = limit; }

Budget HttpAgent::budget() const { return Budget{impl_->clock->monotonic_now(), impl_->time_limit}; }

Response HttpAgent::request(const NormalView& url, const Acceptor& acceptor, const Budget& budget,
                            std::string_view named) {
  Impl& s = *impl_;
  Response response;
  const auto fail = [&](std::string_view why) {
    response.body = std::unexpected(fmt::format(FAILURE, named, why));
    response.settled = s.clock->monotonic_now();
    return std::move(response);
  };
  // Only the address decided on is ever requested: one that libcurl would cut or change is not.
  const auto parsed = parse_as_written(url);
  if (!parsed) return fail(parsed.error());
  const Instant start = s.clock->monotonic_now();
  if (auto kept = s.keep_name_answers(start); !kept) return fail(kept.error());

  Transfer transfer(s.curl.get(), acceptor, named, *s.clock);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget.start + budget.limit - start);
  const std::string text = *parsed ? std::string() : std::string(url.text);
  if (auto prepared = s.prepare(transfer, parsed->get(), text, left); !prepared) return fail(prepared.error());
  const std::optional<CURLcode> code = s.run(transfer);
  const Instant ended = s.clock->monotonic_now();
  std::string message = s.error;
  if (code == CURLE_OPERATION_TIMEDOUT)
    message = with_whole_time(message, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           s.clock->monotonic_now() - budget.start));
  response.status = transfer.status();
  if (transfer.redirect) response.location = std::move(transfer.head.location);
  response.retry_after = std::move(transfer.head.retry_after);
  response.robots_tags = std::move(transfer.head.robots_tags);
  response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  response.body = transfer.outcome(code, message, response.failed);
  // A refused response was settled when it was decided on; anything else, when it ended.
  response.settled = transfer.settled.value_or(ended);
  return response;
}

Response HttpAgent::get(std::string_view address, const Acceptor& acceptor) {
  if (const auto url = normal_view(address)) return request(*url, acceptor, budget(), address);
  Response response;
  response.body = std::unexpected(fmt::format(NOT_A_URL, address));
  response.settled = impl_->clock->monotonic_now();
  return response;
}

}  // namespace pellam
