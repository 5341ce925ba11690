// SPDX-License-Identifier: Apache-2.0
// Real servers on loopback for the tests: an HTTP (or HTTPS) server whose routes the test sets,
// which logs every request it gets, and a raw server that answers with bytes the test writes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pellam::support {

struct LoggedRequest {
  std::string host;  // the Host header
  std::string path;  // with the query
  std::string version;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::chrono::steady_clock::time_point at;
  int client_port = 0;   // tells the connections apart
  bool resumed = false;  // came on a TLS connection whose session was resumed
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// The agent string of the tests' fetchers.
inline constexpr std::string_view TEST_AGENT = "PellamTest/1.0 (+https://pellam.test/bot)";

// What a LoopbackServer checks of its requests when it stops, failing the test otherwise.
struct RequestChecks {
  std::string agent{TEST_AGENT};  // every request carries it; empty: any agent
  bool robots_once = true;        // each host's robots file is asked for at most once
};

// Keeps connections alive for as many requests as the client likes.
class LoopbackServer {
 public:
  // Plain HTTP; with `cert_pem` and `key_pem` files, HTTPS.
  LoopbackServer(const std::string& cert_file = "", const std::string& key_file = "",
                 RequestChecks checks = {});
  ~LoopbackServer();

  // Answers GET `path` (exact, query excluded) with `handler`; unknown paths are 404.
  void on(const std::string& path, Handler handler);
  // Shorthands: a fixed status, content type and body.
  void page(const std::string& path, std::string body, std::string content_type = "text/html",
            int status = 200);
  void redirect(const std::string& path, std::string location, int status = 301);

  int port() const { return port_; }
  // "http://NAME:PORT" (or https).
  std::string origin(const std::string& name = "127.0.0.1") const;
  std::vector<LoggedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  // How many connections the requests so far came on.
  std::size_t connections() const;

 private:
  void check_requests() const;
  std::unique_ptr<httplib::Server> server_;
  RequestChecks checks_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<LoggedRequest> log_;
};

// Accepts connections on loopback and answers each with `respond(fd)`, one at a time.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> respond);
  ~RawServer();
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::function<void(int)> respond_;
};

// Writes all of `bytes` to `fd`; false when the peer went away.
bool send_all(int fd, std::string_view bytes);
// Reads a request head (up to the blank line) from `fd`.
std::string read_head(int fd);

// The whole of the file at `path` (a certificate the test made, say); empty when it cannot be read.
std::string read_file(const std::string& path);

// A self-signed certificate for localhost and 127.0.0.1, made with the openssl command into
// `dir`: {cert file, key file}.
std::pair<std::string, std::string> make_certificate(const std::string& dir);

}  // namespace pellam::support
