// SPDX-License-Identifier: Apache-2.0
#include "fetch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include "text.h"

extern "C" const char pellam_web_roots[];  // the Mozilla root bundle, embedded at build time
extern "C" const std::size_t pellam_web_roots_size;

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::string_view NAMING_MESSAGE =
    "`user_agent` is {}, and begins with a name \u2014 `ExampleBot/1.0 (+https://example.org/bot)`";
constexpr std::string_view CONTACT_MESSAGE =
    "`user_agent` is {}, and carries no way to reach you. A publisher who wants this stopped has "
    "only one other option, which is to block you without asking";
constexpr std::string_view HEADER_BREAK_MESSAGE =
    "`user_agent` is {}, and holds a line break or NUL, which would put a forged header line into "
    "every request";
constexpr std::string_view FAILURE = "{}: {}";
constexpr std::string_view NOT_ASKED_FOR = "{}: {} is not what was asked for";
constexpr std::string_view NOT_A_URL = "{} is not a URL";
constexpr std::string_view NOT_A_SCHEME = "{} is not a scheme this fetches";
constexpr std::string_view TOO_MANY_HOSTS = "{}: its host is new, and no more hosts can be kept";
constexpr std::string_view ROBOTS_REFUSE = "{}/robots.txt asks that {} not be read";
constexpr std::string_view CONTROL_CHARACTER = "{}: the address holds a control character";
constexpr std::string_view UNUSUAL_NUMERIC_HOST = "{}: the host is a numeric address in an unusual form";
constexpr std::string_view HOST_NOT_AS_WRITTEN = "{}: the host would not be requested as it is written";
constexpr std::string_view PORT_NOT_AS_WRITTEN = "{}: the port would not be requested as it is written";
constexpr std::string_view REDIRECT_CONTROL_CHARACTER =
    "{}: the address it redirects to holds a control character";
constexpr std::string_view REDIRECT_NOT_A_URL = "{}: the address it redirects to is not a URL";
constexpr std::string_view TOO_MANY_REDIRECTS = "Maximum ({}) redirects followed";
constexpr std::string_view HEADER_TOO_LONG = "a response header is too long";

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return {};
}

}  // namespace


bool is_page_type(std::string_view t) {
  return t.empty() || t == "text/html" || t == "text/plain" || t == "application/xhtml+xml";
}

bool is_robots_type(std::string_view t) { return t.empty() || t.starts_with("text/"); }

namespace detail {

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    const char32_t cp = c.code_point;
    const std::size_t length = c.length;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default: {
        const bool hidden = cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD ||
                            cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
                            (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) ||
                            cp == 0x3000 || cp == 0xFEFF || !c.well_formed;
        if (hidden) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else out.append(text.substr(i, length));
      }
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string media_type_of(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  return ascii_lowercase(trim_white_space(value.substr(0, value.find(';'))));
}

}  // namespace detail

// ---- the HTTP agent -------------------------------------------------------------------------

namespace {

// A refused response whose body is announced this short is let through, unkept, so that its
// connection can serve the host's next request (often the page right after a missing robots
// file). A longer one, or one that takes longer than DRAIN_TIME after its headers, ends the
// transfer and its connection. Bounds, not tunings: a not-found page is a few KiB, and a body
// that takes longer than half a second to arrive costs more than a new connection would.
constexpr std::size_t DRAIN_LIMIT = 65536;
constexpr std::chrono::milliseconds DRAIN_TIME{500};
// A kept connection idle longer than this is closed: past the longest politeness delay, the
// host has left the rotation (and servers close theirs sooner anyway).
constexpr std::chrono::seconds CONNECTION_MAX_IDLE = MAX_DELAY + std::chrono::seconds(5);
constexpr long MAX_KEPT_CONNECTIONS = 1024;
// Speed: libcurl reads into a buffer of this size. BM_GetKeptAlive of an average page: 183 us
// with libcurl's 16 KiB, 130 us with 256 KiB.
constexpr long RECEIVE_BUFFER = 256 * 1024;
constexpr const char* TLS13_SUITES = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// How long a host name's answer is used (libcurl's own default), and how often answers older
// than that are swept out of the cache.
constexpr std::chrono::seconds DNS_LIFETIME{60};
constexpr std::chrono::seconds DNS_SWEEP_EVERY{30};

// Adds every certificate and revocation list of a PEM bundle to `store`, as libcurl does for a
// bundle handed over in memory. False when the bundle could not be read.
bool add_pem(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return false;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) X509_STORE_add_cert(store, info->x509);
    if (info->crl != nullptr) X509_STORE_add_crl(store, info->crl);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();  // duplicates are refused with an error that concerns nobody
  return true;
}

// One kept connection per host in rotation, but never more than half the descriptors the
// process may open.
long connection_cache_size() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? 2 * MAX_KEPT_CONNECTIONS : limit.rlim_cur;
  return std::clamp(static_cast<long>(soft / 2), 8L, MAX_KEPT_CONNECTIONS);
}

// `value` without the spaces and tabs around it, as a header field value is read.
std::string_view trim_blanks(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// The digits of a Content-Length value; nothing when it is not a plain number.
std::optional<std::size_t> read_length(std::string_view value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// Owners of the libcurl and OpenSSL handles, each freed by its own function.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* handle) const { Free(handle); }
};
using EasyHandle = std::unique_ptr<CURL, Freer<curl_easy_cleanup>>;
using MultiHandle = std::unique_ptr<CURLM, Freer<curl_multi_cleanup>>;
using RootStore = std::unique_ptr<X509_STORE, Freer<X509_STORE_free>>;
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
// The option's own name goes into the message.
#define PELLAM_SET(curl, option, value) set_option(curl, option, #option, value)

// One response's headers, as far as they have been read.
struct ResponseHead {
  std::string content_type;
  bool content_type_seen = false;
  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::optional<std::string> location;  // as written
  bool complete = false;                // its headers have ended
};

// The reason a transfer that did not end well gives: libcurl's message, or what it stands for.
std::string_view transfer_failure(std::optional<CURLcode> code, const char* error, bool headers_complete) {
  // libcurl's text for a header line past its limit is that of memory running out.
  if (code == CURLE_OUT_OF_MEMORY && !headers_complete) return HEADER_TOO_LONG;
  if (error[0] != '\0') return error;
  if (code) return curl_easy_strerror(*code);
  return "the transfer could not run";
}

}  // namespace

// One request of a get (the first, or one for a redirect followed): what its responses say and
// what becomes of its body. Made fresh for each request, so nothing carries over from the one
// before; libcurl's callbacks write into it.
struct HttpAgent::Transfer {
  Transfer(CURL* handle, const Acceptor& accept, std::string_view asked, Clock& time)
      : curl(handle), acceptor(&accept), address(asked), clock(&time) {}

  CURL* curl;
  const Acceptor* acceptor;
  std::string_view address;  // the address the get was asked for, which reasons name
  Clock* clock;

  ResponseHead head;
  bool status_line_next = true;         // the next header line opens a response's header block
  std::string body;
  bool decided = false;                 // the final response has been decided on
  std::optional<std::string> refusal;   // the reason the final response was refused
  std::optional<Instant> settled;       // when it was refused
  std::optional<std::string> redirect;  // the Location of a redirect to follow
  bool draining = false;                // a body let through unkept, for its connection's sake
  std::size_t drained = 0;
  std::chrono::steady_clock::time_point drain_deadline;

  // The status test, then the media type test, once, for the final response. False when it is
  // refused; the request is settled at that moment.
  bool decide() {
    decided = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      refusal = fmt::format(FAILURE, address, status);
    } else {
      const std::string media_type = head.content_type_seen ? detail::media_type_of(head.content_type) : "";
      if (!(*acceptor)(media_type)) refusal = fmt::format(NOT_ASKED_FOR, address, media_type);
    }
    if (refusal) {
      settled = clock->monotonic_now();
      return false;
    }
    // A body of announced length is read into one buffer, not one grown by doubling. The
    // announcement is only a hint: the limit is still counted byte by byte.
    if (head.content_length) body.reserve(std::min(*head.content_length, BODY_LIMIT));
    return true;
  }

  // At the end of a response's headers. Interim responses come before the final one. A redirect
  // is noted for the agent to follow, and a final response decided; the body of either that is
  // not kept is let through under the drain limits, or the transfer ends here.
  bool headers_done() {
    head.complete = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {  // an interim response: the next block is another response's
      status_line_next = true;
      return true;
    }
    if (decided) return true;
    // A redirect, as libcurl would follow one itself: any 3xx with a Location.
    if (status >= 300 && status < 400 && head.location) {
      redirect = *head.location;
      return drain();
    }
    if (decide()) return true;
    return drain();
  }

  // Lets the body of a response that is not kept through, when it is announced short enough,
  // so that its connection can serve the next request; DRAIN_LIMIT and DRAIN_TIME bound it.
  bool drain() {
    draining = head.content_length ? *head.content_length <= DRAIN_LIMIT : head.chunked;
    drain_deadline = std::chrono::steady_clock::now() + DRAIN_TIME;
    return draining;
  }

  // What the get gives when this is its last request: the body, or the reason there is none.
  // `error` is libcurl's message for the request.
  std::expected<std::string, std::string> outcome(std::optional<CURLcode> code, const char* error) {
    if (refusal) return std::unexpected(std::move(*refusal));
    if (code != CURLE_OK)
      return std::unexpected(fmt::format(FAILURE, address, transfer_failure(code, error, head.complete)));
    if (!decided && !decide()) return std::unexpected(std::move(*refusal));  // a response without a body
    if (!is_valid_utf8(body))
      return std::unexpected(fmt::format(FAILURE, address, "stream did not contain valid UTF-8"));
    return std::move(body);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // A status line is only ever the first line of a header block (a later line that begins
    // with "HTTP/" is a header like any other): a new response, whose own headers alone count.
    if (self.status_line_next) {
      self.status_line_next = false;
      self.head = {};
      return n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (self.head.complete) return n;  // trailers after a final response's body
    if (line.empty()) return self.headers_done() ? n : 0;
    const std::size_t colon = line.find(':');
    if (colon == npos) return n;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    ResponseHead& head = self.head;
    if (!head.content_type_seen && ascii_iequals(name, "content-type")) {
      head.content_type_seen = true;
      head.content_type = value;
    } else if (ascii_iequals(name, "content-length")) {
      head.content_length = read_length(value);
    } else if (!head.location && !value.empty() && ascii_iequals(name, "location")) {
      head.location = value;
    } else if (ascii_iequals(name, "transfer-encoding")) {
      head.chunked = ascii_lowercase(value).find("chunked") != npos;
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (self.draining) {
      self.drained += n;
      return self.drained <= DRAIN_LIMIT ? n : 0;
    }
    if (!self.decided && !self.decide()) return 0;
    if (self.body.size() + n >= BODY_LIMIT) {
      self.refusal = fmt::format(FAILURE, self.address,
                                 fmt::format("the body reached the limit of {} bytes", BODY_LIMIT));
      return 0;
    }
    self.body.append(data, n);
    return n;
  }
};

// The agent's lasting state: the handles that keep connections and TLS sessions between
// requests, the parsed roots, and the settings every request runs with.
struct HttpAgent::Impl {
  Clock* clock = nullptr;
  MultiHandle multi;  // holds the kept connections between requests
  EasyHandle curl;    // carries the settings below from one request to the next
  RootStore roots;    // parsed once; every TLS connection takes a reference
  HeaderList headers;
  std::string user_agent;
  std::string proxy;
  std::string no_proxy;
  std::chrono::milliseconds time_limit = REQUEST_TIMEOUT;
  std::chrono::steady_clock::time_point last_sweep{};  // of the name cache
  Instant settled{};
  // libcurl's message for the request being run; it lives as long as the handle that writes it.
  char error[CURL_ERROR_SIZE] = {};

  // Every TLS connection verifies against the one parsed root store.
  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<Impl*>(user)->roots.get());
    return CURLE_OK;
  }

  // The options every request runs with, set once: a request sets only its address, its time
  // left, how long name answers last, and where its Transfer is.
  std::expected<void, std::string> configure() {
    CURL* const c = curl.get();
    for (auto result : {
             PELLAM_SET(c, CURLOPT_USERAGENT, user_agent.c_str()),
             PELLAM_SET(c, CURLOPT_HTTPHEADER, headers.get()),
             PELLAM_SET(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
             // The time limit also covers name resolution.
             PELLAM_SET(c, CURLOPT_QUICK_EXIT, 1L),
             PELLAM_SET(c, CURLOPT_NOSIGNAL, 1L),
             // Redirects are followed by get itself, one request for each, so that the body of
             // every response passes the agent's limits: libcurl reads a redirect it follows to
             // its end.
             PELLAM_SET(c, CURLOPT_FOLLOWLOCATION, 0L),
             PELLAM_SET(c, CURLOPT_PROTOCOLS_STR, "http,https"),
             PELLAM_SET(c, CURLOPT_MAXAGE_CONN, static_cast<long>(CONNECTION_MAX_IDLE.count())),
             // A page arrives in a few large reads rather than many of 16 KiB.
             PELLAM_SET(c, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER),
             // Trust: the parsed web roots only. The system's store is never consulted, and
             // libcurl's own store cache stays off, so nothing but on_ssl_context decides what a
             // connection trusts.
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

  // libcurl walks its whole cache of name answers for stale ones at the end of every transfer:
  // with many hosts in rotation, a walk over all of them for each page. Answers are kept without
  // that walk, and one transfer every DNS_SWEEP_EVERY sweeps out those older than DNS_LIFETIME,
  // so none is used longer than the two together. Called before each get, at `now`.
  std::expected<void, std::string> keep_name_answers(std::chrono::steady_clock::time_point now) {
    const bool sweep = now - last_sweep >= DNS_SWEEP_EVERY;
    if (sweep) last_sweep = now;
    return PELLAM_SET(curl.get(), CURLOPT_DNS_CACHE_TIMEOUT,
                      sweep ? static_cast<long>(DNS_LIFETIME.count()) : -1L);
  }

  // Points the settings at a fresh transfer for `url`, with `left` of the time limit, and clears
  // the message of the request before.
  std::expected<void, std::string> prepare(Transfer& transfer, const std::string& url,
                                           std::chrono::milliseconds left) {
    CURL* const c = curl.get();
    error[0] = '\0';
    for (auto result : {
             PELLAM_SET(c, CURLOPT_URL, url.c_str()),
             PELLAM_SET(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count()))),
             PELLAM_SET(c, CURLOPT_HEADERDATA, &transfer),
             PELLAM_SET(c, CURLOPT_WRITEDATA, &transfer),
         })
      if (!result) return result;
    return {};
  }

  // Runs `transfer` to its end, or cuts it off once a body let through unkept has had its time.
  // libcurl's result when the transfer ended by itself; nothing when it was cut off or could not
  // run.
  std::optional<CURLcode> run(const Transfer& transfer) {
    if (curl_multi_add_handle(multi.get(), curl.get()) != CURLM_OK) return std::nullopt;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
      int wait_ms = 1000;
      if (transfer.draining) {
        const auto left = transfer.drain_deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) break;
        wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      if (curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
    }
    std::optional<CURLcode> result;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    curl_multi_remove_handle(multi.get(), curl.get());  // an unfinished transfer closes its connection
    return result;
  }
};

std::expected<HttpAgent, std::string> HttpAgent::create(std::string user_agent, Clock& clock) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return setup_failure("up libcurl", curl_easy_strerror(global));
  auto impl = std::make_unique<Impl>();
  Impl& s = *impl;
  s.clock = &clock;
  s.multi.reset(curl_multi_init());
  s.curl.reset(curl_easy_init());
  s.roots.reset(X509_STORE_new());
  s.headers.reset(curl_slist_append(nullptr, "Accept: */*"));
  if (!s.multi || !s.curl || !s.roots || !s.headers) return setup_failure("up its handles", "out of memory");
  if (const CURLMcode code = curl_multi_setopt(s.multi.get(), CURLMOPT_MAXCONNECTS, connection_cache_size());
      code != CURLM_OK)
    return setup_failure("CURLMOPT_MAXCONNECTS", curl_multi_strerror(code));
  if (!add_pem(s.roots.get(), std::string_view(pellam_web_roots, pellam_web_roots_size)))
    return setup_failure("its trusted roots", "the built-in bundle could not be read");
  // The flags libcurl gives the stores it fills itself, so verification is exactly as with them.
  if (X509_STORE_set_flags(s.roots.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) != 1)
    return setup_failure("the flags of its trusted roots", "OpenSSL refused them");
  s.user_agent = std::move(user_agent);
  // The proxy is read once, here; set explicitly so libcurl's own environment rules never apply.
  s.proxy = first_env({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                       "http_proxy"});
  s.no_proxy = first_env({"NO_PROXY", "no_proxy"});
  if (auto configured = s.configure(); !configured) return std::unexpected(std::move(configured.error()));
  return HttpAgent(std::move(impl));
}

HttpAgent::HttpAgent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

void HttpAgent::trust_test_root(std::string_view pem) { add_pem(impl_->roots.get(), pem); }

Instant HttpAgent::settled_at() const { return impl_->settled; }

std::chrono::milliseconds HttpAgent::time_limit() const { return impl_->time_limit; }

void HttpAgent::set_time_limit(std::chrono::milliseconds limit) { impl_->time_limit = limit; }

namespace {
// A byte libcurl would cut an address at (NUL, since it takes a C string) or refuse it for.
bool has_control_character(std::string_view address) {
  return std::any_of(address.begin(), address.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// Why `address` would reach another host or port than the ones its text names, as libcurl's URL
// parser reads it: an IPv4 address with fewer than four parts, in hex or octal, with leading
// zeros or as one number becomes its dotted form, an IPv6 address its shortest form,
// percent-escapes in a host are decoded, and a port is read as its number (so "080" is port 80).
// Nothing when libcurl reads host and port as written (the host's ASCII case aside). Such an
// address is never requested: every decision about it (scope, robots, politeness, the
// frontier's seen set) was made on its text, whose host key the port is part of, so each
// spelling of one port would otherwise be a server of its own, asked without any delay.
std::optional<std::string> read_otherwise(std::string_view address) {
  const auto parts = split_url(address);
  if (!parts) return std::nullopt;  // libcurl will refuse it and say why
  const std::unique_ptr<CURLU, Freer<curl_url_cleanup>> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* read = nullptr;
    if (curl_url_get(url.get(), which, &read, 0) != CURLUE_OK) return std::nullopt;
    std::string text(read);
    curl_free(read);
    return text;
  };
  const std::string_view host_key = parts->host;
  const std::string_view name = host_name(host_key);

  const std::optional<std::string> host = part(CURLUPART_HOST);
  if (!host) return std::nullopt;
  std::string written(name);
  // libcurl gives an IPv6 zone apart from its address.
  if (const std::size_t zone = written.find("%25"); zone != npos && written.starts_with('['))
    written = written.substr(0, zone) + "]";
  if (!ascii_iequals(*host, written)) {
    const bool numeric = host->starts_with('[') || host->find_first_not_of("0123456789.") == npos;
    if (numeric) return fmt::format(UNUSUAL_NUMERIC_HOST, address);
    return fmt::format(HOST_NOT_AS_WRITTEN, address);
  }

  // The port as written: what the host key holds after its name and ":". libcurl reads none
  // exactly when none is written.
  const std::string_view written_port = host_key.substr(std::min(name.size() + 1, host_key.size()));
  if (part(CURLUPART_PORT).value_or("") != written_port)
    return fmt::format(PORT_NOT_AS_WRITTEN, address);
  return std::nullopt;
}

// libcurl's message for a time-out gives the milliseconds of its own request ("Operation timed
// out after 5995 milliseconds with ..."). When the get followed redirects, the time that ran out
// is the whole get's: the message gives `whole` instead, as a single request's would.
std::string with_whole_time(std::string_view message, std::chrono::milliseconds whole) {
  const std::size_t after = message.find(" after ");
  if (after == npos) return std::string(message);
  const std::size_t digits = after + 7;
  std::size_t end = digits;
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  if (end == digits) return std::string(message);
  return fmt::format("{}{}{}", message.substr(0, digits), whole.count(), message.substr(end));
}

// The target of a redirect from `base` to `location`, resolved as libcurl resolves a redirect it
// follows itself (relative to the address asked for; spaces and other bytes URLs may not hold
// percent-encoded); nothing when it names no URL.
std::optional<std::string> redirect_target(const std::string& base, const std::string& location) {
  const std::unique_ptr<CURLU, Freer<curl_url_cleanup>> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  char* target = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &target, 0) != CURLUE_OK) return std::nullopt;
  std::string out(target);
  curl_free(target);
  return out;
}

}  // namespace

std::expected<std::string, std::string> HttpAgent::get(std::string_view address,
                                                       const Acceptor& acceptor) {
  Impl& s = *impl_;
  const auto fail = [&](std::string reason) {
    s.settled = s.clock->monotonic_now();
    return std::unexpected(std::move(reason));
  };
  // Only the address decided on is ever requested: one that libcurl would cut or change is not.
  if (has_control_character(address)) return fail(fmt::format(CONTROL_CHARACTER, address));
  if (auto reason = read_otherwise(address)) return fail(std::move(*reason));

  const auto start = std::chrono::steady_clock::now();
  if (auto kept = s.keep_name_answers(start); !kept) return fail(fmt::format(FAILURE, address, kept.error()));

  // One request, and one for each redirect followed, all within one time limit.
  std::string url(address);
  for (long redirects = 0;; ++redirects) {
    Transfer transfer(s.curl.get(), acceptor, address, *s.clock);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        start + s.time_limit - std::chrono::steady_clock::now());
    if (auto prepared = s.prepare(transfer, url, left); !prepared)
      return fail(fmt::format(FAILURE, address, prepared.error()));
    const std::optional<CURLcode> code = s.run(transfer);
    if (!transfer.redirect) {
      const Instant ended = s.clock->monotonic_now();
      std::string message = s.error;
      if (redirects > 0 && code == CURLE_OPERATION_TIMEDOUT)
        message = with_whole_time(message, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start));
      auto result = transfer.outcome(code, message.c_str());
      // A refused response was settled when it was decided on; anything else, when it ended.
      s.settled = transfer.settled.value_or(ended);
      return result;
    }
    if (redirects == MAX_REDIRECTS)
      return fail(fmt::format(FAILURE, address, fmt::format(TOO_MANY_REDIRECTS, MAX_REDIRECTS)));
    if (has_control_character(*transfer.redirect)) return fail(fmt::format(REDIRECT_CONTROL_CHARACTER, address));
    auto target = redirect_target(url, *transfer.redirect);
    if (!target) return fail(fmt::format(REDIRECT_NOT_A_URL, address));
    url = std::move(*target);
  }
}

#undef PELLAM_SET

// ---- the fetcher ------------------------------------------------------------------------------

Fetcher::Fetcher(std::string token, HttpAgent agent, Clock& clock, std::shared_ptr<HostTable> hosts)
    : token_(std::move(token)), agent_(std::move(agent)), clock_(&clock), hosts_(std::move(hosts)) {}

std::expected<Fetcher, std::string> Fetcher::create(std::string_view user_agent, Clock& clock,
                                                    std::shared_ptr<HostTable> hosts) {
  const std::string_view trimmed = trim_white_space(user_agent);
  const std::string_view name = trimmed.substr(0, trimmed.find_first_of("/ "));
  const bool good_name =
      !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
      });
  if (!good_name) return std::unexpected(fmt::format(NAMING_MESSAGE, detail::quoted_literal(trimmed)));
  const bool contact = trimmed.find("http://") != npos || trimmed.find("https://") != npos ||
                       trimmed.find('@') != npos;
  if (!contact) return std::unexpected(fmt::format(CONTACT_MESSAGE, detail::quoted_literal(trimmed)));
  if (trimmed.find_first_of(std::string_view("\r\n\0", 3)) != npos)
    return std::unexpected(fmt::format(HEADER_BREAK_MESSAGE, detail::quoted_literal(trimmed)));
  auto agent = HttpAgent::create(std::string(trimmed), clock);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!hosts) hosts = std::make_shared<HostTable>();
  return Fetcher(ascii_lowercase(name), std::move(*agent), clock, std::move(hosts));
}

const HostRecord* Fetcher::host_record(std::uint32_t host) const {
  return host < records_.size() && records_[host] ? &*records_[host] : nullptr;
}

std::optional<Instant> Fetcher::permitted_at(std::uint32_t host) const {
  const HostRecord* record = host_record(host);
  if (record == nullptr) return std::nullopt;
  return record->next_allowed;
}

void Fetcher::set_next_allowed(std::uint32_t host, std::chrono::nanoseconds duration) {
  if (host_record(host) == nullptr) return;
  HostRecord& record = *records_[host];
  const std::chrono::nanoseconds floor = std::max<std::chrono::nanoseconds>(record.crawl_delay, MIN_DELAY);
  const std::chrono::nanoseconds delay = std::clamp<std::chrono::nanoseconds>(duration * DELAY_FACTOR, floor, MAX_DELAY);
  record.next_allowed = clock_->monotonic_now() + delay;
}

void Fetcher::learn_host(std::string_view scheme, std::string_view host_key, std::uint32_t host) {
  if (records_.size() <= host) records_.resize(host + 1);
  records_[host] = HostRecord{{}, {}, clock_->monotonic_now()};
  const std::string robots = fmt::format("{}://{}/robots.txt", scheme, host_key);
  const Instant start = clock_->monotonic_now();
  // Any failure to get the file means no rules; the reason is not reported. Deliberate: RFC 9309
  // section 2.3.1.4 would have an unreachable file (a 5xx answer, say) forbid the whole host for
  // a while; this crawler takes every failure as a host without rules, as for a missing file.
  if (auto body = agent_.get(robots, is_robots_type)) {
    RobotsRules parsed = parse_robots(*body, token_);
    records_[host]->rules = std::move(parsed.rules);
    records_[host]->crawl_delay = parsed.crawl_delay;
  }
  set_next_allowed(host, agent_.settled_at() - start);
}

std::expected<void, std::string> Fetcher::may_fetch(std::string_view scheme, std::string_view host_key,
                                                    std::string_view rest, std::uint32_t host) {
  if (scheme != "http" && scheme != "https") return std::unexpected(fmt::format(NOT_A_SCHEME, scheme));
  if (host_record(host) == nullptr) learn_host(scheme, host_key, host);
  if (!robots_allow(records_[host]->rules, rest))
    return std::unexpected(fmt::format(ROBOTS_REFUSE, host_key, rest));
  return {};
}

std::expected<void, std::string> Fetcher::may(const NormalView& address, std::uint32_t host) {
  return may_fetch(address.scheme(), address.host(), address.rest(), host);
}

std::expected<std::pair<UrlParts, std::uint32_t>, std::string> Fetcher::resolve(
    std::string_view address, std::optional<std::uint32_t> host) {
  auto parts = split_url(address);
  if (!parts) return std::unexpected(fmt::format(NOT_A_URL, address));
  if (parts->scheme != "http" && parts->scheme != "https")
    return std::unexpected(fmt::format(NOT_A_SCHEME, parts->scheme));
  if (!host) host = hosts_->id_of(parts->host);
  if (!host) return std::unexpected(fmt::format(TOO_MANY_HOSTS, address));
  return std::pair{std::move(*parts), *host};
}

std::expected<void, std::string> Fetcher::may(std::string_view address, std::optional<std::uint32_t> host) {
  const auto resolved = resolve(address, host);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& [parts, id] = *resolved;
  return may_fetch(parts.scheme, parts.host, parts.rest, id);
}

std::expected<std::string, std::string> Fetcher::fetch_allowed(std::string_view address, std::uint32_t host,
                                                               std::expected<void, std::string> allowed) {
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  const Instant start = clock_->monotonic_now();
  auto result = agent_.get(address, is_page_type);
  set_next_allowed(host, agent_.settled_at() - start);
  return result;
}

std::expected<std::string, std::string> Fetcher::fetch(const NormalView& address, std::uint32_t host) {
  return fetch_allowed(address.text, host, may(address, host));
}

std::expected<std::string, std::string> Fetcher::fetch(std::string_view address, std::optional<std::uint32_t> host) {
  const auto resolved = resolve(address, host);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& [parts, id] = *resolved;
  return fetch_allowed(address, id, may_fetch(parts.scheme, parts.host, parts.rest, id));
}

}  // namespace pellam
