// SPDX-License-Identifier: Apache-2.0
#include "http_agent.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include "politeness.h"
#include "text.h"

extern "C" const char pellam_web_roots[];  // the Mozilla root bundle, embedded at build time
extern "C" const std::size_t pellam_web_roots_size;

namespace pellam {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::string_view FAILURE = "{}: {}";
constexpr std::string_view NOT_ASKED_FOR = "{}: {} is not what was asked for";
constexpr std::string_view NOT_A_URL = "{} is not a URL";
constexpr std::string_view CONTROL_CHARACTER = "the address holds a control character";
constexpr std::string_view UNUSUAL_NUMERIC_HOST = "the host is a numeric address in an unusual form";
constexpr std::string_view HOST_NOT_AS_WRITTEN = "the host would not be requested as it is written";
constexpr std::string_view PORT_NOT_AS_WRITTEN = "the port would not be requested as it is written";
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

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return {};
}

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
using UrlHandle = std::unique_ptr<CURLU, Freer<curl_url_cleanup>>;
using RootStore = std::unique_ptr<X509_STORE, Freer<X509_STORE_free>>;
using HeaderList = std::unique_ptr<curl_slist, Freer<curl_slist_free_all>>;

// A part of `url` as libcurl reads it; nothing when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* read = nullptr;
  if (curl_url_get(url, which, &read, 0) != CURLUE_OK) return std::nullopt;
  std::string text(read);
  curl_free(read);
  return text;
}

bool has_control_character(std::string_view address) {
  return std::any_of(address.begin(), address.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// Why libcurl's reading of `url`'s host, `read`, is not the host its text names; nothing when it
// is the same.
std::optional<std::string_view> host_read_otherwise(std::string_view name, const std::string& read) {
  std::string written(name);
  // libcurl gives an IPv6 zone apart from its address.
  if (const std::size_t zone = written.find("%25"); zone != npos && written.starts_with('['))
    written = written.substr(0, zone) + "]";
  if (ascii_iequals(read, written)) return std::nullopt;
  const bool numeric = read.starts_with('[') || read.find_first_not_of("0123456789.") == npos;
  return numeric ? UNUSUAL_NUMERIC_HOST : HOST_NOT_AS_WRITTEN;
}

// `url` parsed as libcurl parses it, when libcurl reads it as written (see read_otherwise);
// otherwise why not. A null handle when libcurl refuses the text: the request then fails with
// libcurl's own words.
std::expected<UrlHandle, std::string_view> parse_as_written(const NormalView& url) {
  if (has_control_character(url.text)) return std::unexpected(CONTROL_CHARACTER);
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url.text).c_str(), 0) != CURLUE_OK)
    return UrlHandle();
  const std::string_view host_key = url.host();
  const std::string_view name = host_name(host_key);
  const std::optional<std::string> host = url_part(parsed.get(), CURLUPART_HOST);
  if (!host) return UrlHandle();
  if (const auto why = host_read_otherwise(name, *host)) return std::unexpected(*why);
  // The port as written: what the host key holds after its name and ":". libcurl reads none
  // exactly when none is written.
  const std::string_view written_port = host_key.substr(std::min(name.size() + 1, host_key.size()));
  if (url_part(parsed.get(), CURLUPART_PORT).value_or("") != written_port)
    return std::unexpected(PORT_NOT_AS_WRITTEN);
  return parsed;
}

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

// One response's headers, as far as they have been read.
struct ResponseHead {
  std::string content_type;
  bool content_type_seen = false;
  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::optional<std::string> location;   // as written
  std::vector<std::string> retry_after;  // each line's value, as written
  std::vector<std::string> robots_tags;  // each X-Robots-Tag line's value, as written
  bool complete = false;                 // its headers have ended
};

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

bool is_page_type(std::string_view t) {
  return t.empty() || t == "text/html" || t == "text/plain" || t == "application/xhtml+xml";
}

bool is_robots_type(std::string_view t) { return t.empty() || t.starts_with("text/"); }

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string detail::media_type_of(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  return ascii_lowercase(trim_white_space(value.substr(0, value.find(';'))));
}

std::optional<std::string_view> read_otherwise(const NormalView& url) {
  auto parsed = parse_as_written(url);
  if (!parsed) return parsed.error();
  return std::nullopt;
}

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
  std::chrono::steady_clock::time_point drain_deadline;

  long status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // The status test, then the media type test, once, for the final response. False when it is
  // refused; the request is settled at that moment.
  bool decide() {
    decided = true;
    const long code = status();
    if (code < 200 || code > 299) {
      refusal = fmt::format(FAILURE, address, code);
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
  // (a redirect status with a Location) is left to the caller, and any other
  // final response decided; the body of either that is not kept is let through under the drain
  // limits, or the transfer ends here.
  bool headers_done() {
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

  // Lets the body of a response that is not kept through, when it is announced short enough,
  // so that its connection can serve the next request; DRAIN_LIMIT and DRAIN_TIME bound it.
  bool drain() {
    draining = head.content_length ? *head.content_length <= DRAIN_LIMIT : head.chunked;
    drain_deadline = std::chrono::steady_clock::now() + DRAIN_TIME;
    return draining;
  }

  // The response's body, or the reason there is none. `error` is libcurl's message. A transfer
  // that broke off, or brought no whole header, sets `failed`.
  std::expected<std::string, std::string> outcome(std::optional<CURLcode> code, const std::string& error,
                                                  bool& failed) {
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

  // A header field of the response being read.
  void note_field(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!head.content_type_seen && ascii_iequals(name, "content-type")) {
      head.content_type_seen = true;
      head.content_type = value;
    } else if (ascii_iequals(name, "content-length")) {
      head.content_length = read_length(value);
    } else if (!head.location && !value.empty() && ascii_iequals(name, "location")) {
      head.location = value;
    } else if (ascii_iequals(name, "retry-after")) {
      head.retry_after.emplace_back(value);
    } else if (ascii_iequals(name, "x-robots-tag")) {
      head.robots_tags.emplace_back(value);
    } else if (ascii_iequals(name, "transfer-encoding")) {
      head.chunked = ascii_lowercase(value).find("chunked") != npos;
    }
  }

  // One header line as libcurl hands it over; false ends the transfer.
  bool header_line(std::string_view line) {
    // A status line is only ever the first line of a header block (a later line that begins
    // with "HTTP/" is a header like any other): a new response, whose own headers alone count.
    if (status_line_next) {
      status_line_next = false;
      head = {};
      return true;
    }
    if (head.complete) return true;  // trailers after a final response's body
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return headers_done();
    note_field(line);
    return true;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    return static_cast<Transfer*>(user)->header_line(std::string_view(data, n)) ? n : 0;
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
      self.refusal = fmt::format(FAILURE, self.address, fmt::format(BODY_TOO_LONG, BODY_LIMIT));
      return 0;
    }
    self.body.append(data, n);
    return n;
  }
};

// The option's own name goes into the message.
#define PELLAM_SET(curl, option, value) set_option(curl, option, #option, value)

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
  // libcurl's message for the request being run; it lives as long as the handle that writes it.
  char error[CURL_ERROR_SIZE] = {};

  // Every TLS connection verifies against the one parsed root store.
  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<Impl*>(user)->roots.get());
    return CURLE_OK;
  }

  // The handles and the trusted roots; the message names what could not be made.
  std::expected<void, std::string> make_handles() {
    multi.reset(curl_multi_init());
    curl.reset(curl_easy_init());
    roots.reset(X509_STORE_new());
    headers.reset(curl_slist_append(nullptr, "Accept: */*"));
    if (!multi || !curl || !roots || !headers) return setup_failure("up its handles", "out of memory");
    if (const CURLMcode code = curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, connection_cache_size());
        code != CURLM_OK)
      return setup_failure("CURLMOPT_MAXCONNECTS", curl_multi_strerror(code));
    if (!add_pem(roots.get(), std::string_view(pellam_web_roots, pellam_web_roots_size)))
      return setup_failure("its trusted roots", "the built-in bundle could not be read");
    // The flags libcurl gives the stores it fills itself, so verification is exactly as with them.
    if (X509_STORE_set_flags(roots.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) != 1)
      return setup_failure("the flags of its trusted roots", "OpenSSL refused them");
    return {};
  }

  // The options every request runs with, set once: a request sets only its address, its time
  // left, how long name answers last, and where its Transfer is.
  std::expected<void, std::string> configure() {
    if (auto set = configure_requests(); !set) return set;
    return configure_trust();
  }

  // What a request sends, how it is read, and through what.
  std::expected<void, std::string> configure_requests() {
    CURL* const c = curl.get();
    for (auto result : {
             PELLAM_SET(c, CURLOPT_USERAGENT, user_agent.c_str()),
             PELLAM_SET(c, CURLOPT_HTTPHEADER, headers.get()),
             PELLAM_SET(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
             // The time limit also covers name resolution.
             PELLAM_SET(c, CURLOPT_QUICK_EXIT, 1L),
             PELLAM_SET(c, CURLOPT_NOSIGNAL, 1L),
             // Redirects are never followed here: the fetcher decides on every one, and asks for
             // each target itself.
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

  // Trust: the parsed web roots only. The system's store is never consulted, and libcurl's own
  // store cache stays off, so nothing but on_ssl_context decides what a connection trusts.
  std::expected<void, std::string> configure_trust() {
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
  // so none is used longer than the two together. Called before each request, at `now`.
  std::expected<void, std::string> keep_name_answers(std::chrono::steady_clock::time_point now) {
    const bool sweep = now - last_sweep >= DNS_SWEEP_EVERY;
    if (sweep) last_sweep = now;
    return PELLAM_SET(curl.get(), CURLOPT_DNS_CACHE_TIMEOUT,
                      sweep ? static_cast<long>(DNS_LIFETIME.count()) : -1L);
  }

  // Points the settings at a fresh transfer for `url` (parsed already; `text` when libcurl's
  // parser refused it, so that the request fails in libcurl's own words), with `left` of the time
  // limit, and clears the message of the request before.
  std::expected<void, std::string> prepare(Transfer& transfer, CURLU* url, const std::string& text,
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

#undef PELLAM_SET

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

void HttpAgent::trust_test_root(std::string_view pem) { add_pem(impl_->roots.get(), pem); }

std::chrono::milliseconds HttpAgent::time_limit() const { return impl_->time_limit; }

void HttpAgent::set_time_limit(std::chrono::milliseconds limit) { impl_->time_limit = limit; }

Budget HttpAgent::budget() const { return Budget{std::chrono::steady_clock::now(), impl_->time_limit}; }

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
  const auto start = std::chrono::steady_clock::now();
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
                                           std::chrono::steady_clock::now() - budget.start));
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
