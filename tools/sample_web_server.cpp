// SPDX-License-Identifier: Apache-2.0
// pellam-sample-web: one loopback HTTP server that plays many hosts, for the demonstration
// and the end-to-end tests. The Host header picks a folder under --root: <root>/<host name>/.
//   "/" serves index.html; .html, .txt and .pdf files get their media types; a file
//   <path>.redirect answers 301 to the address it holds; "{{PORT}}" in a file becomes the port.
//   --generated N adds hosts gen0.localhost .. gen<N-1>.localhost with three linked pages each.
//   --bench-web DIR adds hosts b0.localhost .. b199.localhost with pages /0.html .. /19.html: the
//   pages of DIR in turn, every href rewritten to another page of that generated web.
//   --tls DIR serves HTTPS with DIR/cert.pem and DIR/key.pem instead of HTTP.
//   --write-bench-web DIR, with --bench-web and --port, serves nothing: it writes the pages of
//   the bench web, linked at that port, as DIR/b<k>.localhost/<n>.html, for another server.
//   --log FILE appends "<microseconds> <host> <path> <status> <client port> <session> <body bytes>
//   <user agent>" for every request; the client port tells connections apart, and the session is
//   "plain" for HTTP, "full" for a TLS connection with a full handshake, "resumed" for a resumed one.
// Connections are kept alive as long as the client likes, up to a minute idle, so a client that
// keeps one connection per host is served that way. Prints "port <N>" once it listens.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <openssl/ssl.h>

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string replace_port(std::string text, int port) {
  const std::string mark = "{{PORT}}", value = std::to_string(port);
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

std::string media_type(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".pdf") return "application/pdf";
  return "application/octet-stream";
}

const char* FILLER =
    "This generated page exists so that the crawler has something real to read: several "
    "sentences of plain prose, long enough to pass the two hundred character threshold that "
    "separates a document from a page with too little text on it.";

// A generated page of host `k` of `n`, or nothing for a path it does not have.
std::optional<std::string> generated_page(int k, int n, const std::string& path, int port) {
  if (path == "/robots.txt") return std::nullopt;
  std::string links;
  if (path == "/") {
    links = "<a href=\"/p1\">one</a> <a href=\"/p2\">two</a>";
    if (k + 1 < n)
      links += " <a href=\"http://gen" + std::to_string(k + 1) + ".localhost:" + std::to_string(port) + "/\">next</a>";
  } else if (path != "/p1" && path != "/p2") {
    return std::nullopt;
  }
  return "<html><head><title>gen" + std::to_string(k) + path + "</title></head><body><p>" + FILLER +
         "</p><p>" + links + "</p></body></html>";
}

constexpr int BENCH_HOSTS = 200;
constexpr int BENCH_PAGES = 20;

// The next "href" in any letter case at or after `from`, or npos.
std::size_t find_href(const std::string& text, std::size_t from) {
  for (std::size_t i = from; i + 4 <= text.size(); ++i) {
    if ((text[i] | 0x20) == 'h' && (text[i + 1] | 0x20) == 'r' && (text[i + 2] | 0x20) == 'e' &&
        (text[i + 3] | 0x20) == 'f')
      return i;
  }
  return std::string::npos;
}

// Scheme-relative, so the same web serves a plain and a TLS crawl.
std::string bench_address(int host, int page, int port) {
  return "//b" + std::to_string(host % BENCH_HOSTS) + ".localhost:" + std::to_string(port) + "/" +
         std::to_string(page % BENCH_PAGES) + ".html";
}

// Page `page` of bench host `host`: a real page whose n-th quoted link leads to page
// (page * 7 + n) % 20 of host (host + n) % 200. Every other "href" is defused, so no address
// outside the generated web is ever found, and a footer links the next page of the same host and
// the same page of the next host, so the whole web is reachable from any page.
std::string bench_page(const std::vector<std::string>& pages, int host, int page, int port) {
  const std::string& source = pages[static_cast<std::size_t>(host * BENCH_PAGES + page) % pages.size()];
  std::string out;
  out.reserve(source.size() + 4096);
  std::size_t at = 0;
  int n = 0;
  for (std::size_t href; (href = find_href(source, at)) != std::string::npos;) {
    const char quote = href + 5 < source.size() ? source[href + 5] : 0;
    const std::size_t end =
        quote == '"' || quote == '\'' ? source.find(quote, href + 6) : std::string::npos;
    if (source[href + 4] != '=' || end == std::string::npos) {
      out.append(source, at, href - at);
      out += "data";
      at = href + 4;
      continue;
    }
    out.append(source, at, href + 6 - at);
    ++n;
    out += bench_address(host + n, page * 7 + n, port);
    at = end;
  }
  out.append(source, at, std::string::npos);
  out += "<p><a href=\"" + bench_address(host, page + 1, port) + "\">next</a> <a href=\"" +
         bench_address(host + 1, page, port) + "\">neighbour</a></p>";
  return out;
}

std::vector<std::string> read_pages(const std::string& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == ".html") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> pages;
  for (const auto& p : paths) pages.push_back(read_file(p));
  return pages;
}

// Writes every page of the bench web, linked at `port`, under `dir`. A status for main.
int write_bench_web(const std::vector<std::string>& pages, const std::string& dir, int port) {
  if (pages.empty() || port <= 0) {
    std::fprintf(stderr, "pellam-sample-web: --write-bench-web needs --bench-web and --port\n");
    return 1;
  }
  for (int host = 0; host < BENCH_HOSTS; ++host) {
    const std::filesystem::path folder = std::filesystem::path(dir) / ("b" + std::to_string(host) + ".localhost");
    std::filesystem::create_directories(folder);
    for (int page = 0; page < BENCH_PAGES; ++page) {
      std::ofstream out(folder / (std::to_string(page) + ".html"), std::ios::binary);
      out << bench_page(pages, host, page, port);
      if (!out) return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = ".";
  std::string log_path;
  std::string tls_dir;
  std::vector<std::string> bench_pages;
  std::string write_dir;
  int generated = 0;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--root") root = argv[i + 1];
    else if (flag == "--log") log_path = argv[i + 1];
    else if (flag == "--generated") generated = std::stoi(argv[i + 1]);
    else if (flag == "--port") port = std::stoi(argv[i + 1]);
    else if (flag == "--bench-web") bench_pages = read_pages(argv[i + 1]);
    else if (flag == "--tls") tls_dir = argv[i + 1];
    else if (flag == "--write-bench-web") write_dir = argv[i + 1];
  }
  if (!write_dir.empty()) return write_bench_web(bench_pages, write_dir, port);
  const auto start = std::chrono::steady_clock::now();
  std::mutex log_mutex;
  std::FILE* log = log_path.empty() ? nullptr : std::fopen(log_path.c_str(), "a");

  const std::string cert = tls_dir + "/cert.pem", key = tls_dir + "/key.pem";
  std::unique_ptr<httplib::Server> owner =
      tls_dir.empty() ? std::make_unique<httplib::Server>()
                      : std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  httplib::Server& server = *owner;
  if (!server.is_valid()) {
    std::fprintf(stderr, "pellam-sample-web: cannot use %s and %s\n", cert.c_str(), key.c_str());
    return 1;
  }
  server.set_tcp_nodelay(true);
  // Every kept-alive connection holds a worker, and the crawler keeps one per host in rotation
  // (the crawl benchmark rotates over 200).
  server.new_task_queue = [] { return new httplib::ThreadPool(320); };
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(60);
  int bound = 0;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    host = host.substr(0, host.rfind(':'));
    const std::string path = req.path;
    res.status = 404;
    std::optional<std::string> body;
    std::string type = "text/html; charset=utf-8";
    int bench_host = -1, bench_page_number = -1;
    if (!bench_pages.empty() &&
        std::sscanf(host.c_str(), "b%d.localhost", &bench_host) == 1 &&
        std::sscanf(path.c_str(), "/%d.html", &bench_page_number) == 1) {
      if (bench_host >= 0 && bench_host < BENCH_HOSTS && bench_page_number >= 0 &&
          bench_page_number < BENCH_PAGES)
        body = bench_page(bench_pages, bench_host, bench_page_number, bound);
    } else if (host.starts_with("gen") && host.ends_with(".localhost")) {
      const int k = std::atoi(host.c_str() + 3);
      if (k < generated) body = generated_page(k, generated, path, bound);
    } else if (host.find("..") == std::string::npos && path.find("..") == std::string::npos &&
               host.find('/') == std::string::npos) {
      std::filesystem::path file = std::filesystem::path(root) / host / path.substr(1);
      if (path.ends_with("/")) file /= "index.html";
      if (std::filesystem::is_regular_file(file.string() + ".redirect")) {
        res.status = 301;
        res.set_header("Location", replace_port(read_file(file.string() + ".redirect"), bound));
      } else if (std::filesystem::is_regular_file(file)) {
        body = replace_port(read_file(file), bound);
        type = media_type(file);
      }
    }
    if (body) {
      res.status = 200;
      res.set_content(*body, type);
    } else if (res.status == 404) {
      res.set_content("<html><body><p>Not here.</p></body></html>", "text/html");
    }
    if (log) {
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start).count();
      std::lock_guard lock(log_mutex);
      const char* session = req.ssl == nullptr              ? "plain"
                            : SSL_session_reused(req.ssl) ? "resumed"
                                                          : "full";
      std::fprintf(log, "%lld %s %s %d %d %s %zu %s\n", static_cast<long long>(micros),
                   host.c_str(), req.target.c_str(), res.status, req.remote_port, session,
                   res.body.size(), req.get_header_value("User-Agent").c_str());
      std::fflush(log);
    }
  });
  bound = port ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
               : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::fprintf(stderr, "pellam-sample-web: cannot listen\n");
    return 1;
  }
  std::printf("port %d\n", bound);
  std::fflush(stdout);
  server.listen_after_bind();
}
