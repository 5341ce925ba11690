// SPDX-License-Identifier: Apache-2.0
#include "servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>
#include <httplib.h>

namespace pellam::support {

// Runs two kinds of loopback server, each with its own listening thread. LoopbackServer sends
// every GET through one handler that logs the request and looks up its route, both under mutex_,
// so tests can add routes and read the log while requests arrive. page and redirect only wrap on.
// The destructor stops the server and joins its thread before check_requests goes through the log.
// RawServer passes each accepted connection to a callback, which can use read_head and send_all.
LoopbackServer::LoopbackServer(const std::string& cert_file, const std::string& key_file,
                               RequestChecks checks)
    : checks_(std::move(checks)) {
  if (!cert_file.empty()) {
    server_ = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Headers and body go out in separate writes; without this a kept-alive client waits for a
  // delayed acknowledgement between them.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000000);
  // A single pattern takes every path, so requests for unknown paths are logged too, and routes_
  // may change while the server runs.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged;
    logged.host = req.get_header_value("Host");
    // The target keeps the query, while the route lookup uses the path without it: /a?x=1 is
    // logged in full and answered by the route /a.
    logged.path = req.target;
    logged.version = req.version;
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      // tolower is undefined for negative values, which a plain char can have.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // When a header is repeated, the last value replaces the earlier ones.
      logged.headers[lower] = value;
    }
    logged.at = std::chrono::steady_clock::now();
    logged.client_port = req.remote_port;
    logged.resumed = req.ssl != nullptr && SSL_session_reused(req.ssl) == 1;
    // The handler is copied out so that it runs without the lock: a slow one holds up no other
    // request, and one that calls on or requests does not deadlock.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(logged);
      if (auto it = routes_.find(req.path); it != routes_.end()) handler = it->second;
    }
    if (handler) handler(req, res);
    else res.status = 404, res.set_content("<p>missing</p>", "text/html");
  });
  // Binding before the thread starts makes the port known here. The constructor then waits until
  // the server runs, so a test can connect at once.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  thread_.join();
  check_requests();
}

void LoopbackServer::check_requests() const {
  std::map<std::string, int> robots;
  for (const auto& request : requests()) {
    const auto agent = request.headers.find("user-agent");
    // ADD_FAILURE records the failure and carries on, so each offending request is reported and
    // the destructor completes.
    if (!checks_.agent.empty() && (agent == request.headers.end() || agent->second != checks_.agent))
      ADD_FAILURE() << request.path << " came with the agent "
                    << (agent == request.headers.end() ? "(none)" : agent->second);
    // Comparing with exactly 2 reports a host once, however often its file was fetched. Hosts are
    // told apart by the Host header.
    if (checks_.robots_once && request.path == "/robots.txt" && ++robots[request.host] == 2)
      ADD_FAILURE() << "the robots file of " << request.host << " was asked for again";
  }
}

void LoopbackServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Setting a path again replaces its handler; a request already being answered keeps its own
  // copy.
  routes_[path] = std::move(handler);
}

void LoopbackServer::page(const std::string& path, std::string body, std::string content_type,
                          int status) {
  // The handler owns the body and type, because it answers long after this call has returned.
  on(path, [body = std::move(body), content_type = std::move(content_type), status](
               const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type);
  });
}

void LoopbackServer::redirect(const std::string& path, std::string location, int status) {
  on(path, [location = std::move(location), status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  });
}

std::string LoopbackServer::origin(const std::string& name) const {
  return std::string(tls_ ? "https://" : "http://") + name + ":" + std::to_string(port_);
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy, since the log may grow as soon as the lock is released.
  return log_;
}

std::size_t LoopbackServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Compares with the logged path, query included, so /a does not count /a?x=1.
  for (const auto& r : log_) n += r.path == path;
  return n;
}

std::size_t LoopbackServer::connections() const {
  std::lock_guard lock(mutex_);
  std::set<int> ports;
  // Requests on one kept-alive connection share a client port and count once. A connection that
  // sent no request is not counted.
  for (const auto& r : log_) ports.insert(r.client_port);
  return ports.size();
}

RawServer::RawServer(std::function<void(int)> respond) : respond_(std::move(respond)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // The port stays zero, so the system picks a free one, and getsockname below reads it back.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("raw bind");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the listener and respond_ are ready for it.
  thread_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // the listener was shut down
      // The next connection waits until this returns. The loop closes the descriptor, so the
      // callback must not.
      respond_(fd);
      ::close(fd);
    }
  });
}

// The shutdown wakes the thread out of accept4, which then fails and ends the loop. The join also
// waits for a callback still running, so one that never returns would block here.
RawServer::~RawServer() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  thread_.join();
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_head(int fd) {
  // Read byte by byte so that nothing behind the blank line is consumed and a body stays in the
  // socket. If the peer stops early, the part received so far is returned.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
  return head;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators copy the raw bytes, white space included.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::pair<std::string, std::string> make_certificate(const std::string& dir) {
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  // The key is written without a passphrase, so the server can load it unattended. The alternative
  // names cover both ways of addressing the server, by name and by IP address.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  // The command's output is discarded, so its exit status is the only sign of failure.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return {cert, key};
}

}  // namespace pellam::support
