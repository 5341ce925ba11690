// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace pellam::support {
namespace {

// Starts a child process with its output and error on pipes and follows it to its end. Child's
// constructor makes the pipes and forks; read_line, read_err and wait then fetch bytes through
// drain, which needs the parent's ends to be non-blocking. The exit status is collected once, by
// running or kill, and kept in status_, with a signal shown as 128 plus its number, so SIGKILL
// reads 137. run joins these steps under one deadline, and TempDir separately provides a directory
// for files.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Appends what `fd` has now; false at the end of the stream.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // The stream ends only when every copy of the write end is closed, including those inherited
    // by processes the child started.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return true;  // EAGAIN: nothing more for now
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, Streams streams) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec applies to these descriptors but not to the copies dup2 makes, so the child
  // program sees only its standard streams.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  // The kernel may round the size up, so the pipe can hold more than was asked for.
  if (streams.out_pipe_size > 0) ::fcntl(out_pipe[1], F_SETPIPE_SZ, streams.out_pipe_size);
  if (streams.out_nonblocking) ::fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // An ignored SIGPIPE would survive exec, and HostPipe ignores it in the parent, so the child
  // sets it back to the default.
  if (pid_ == 0) {
    // The pipes close themselves at exec; a stream left out is closed before it.
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (const auto& [wanted, from, to] :
         {std::tuple{streams.in, null_in, 0}, std::tuple{streams.out, out_pipe[1], 1},
          std::tuple{streams.err, err_pipe[1], 2}}) {
      if (wanted) ::dup2(from, to);
      else ::close(to);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // Status 126 means the directory could not be entered, 127 that the program could not be
    // started. _exit skips the exit handlers and stream buffers copied from the parent.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's copies of the write ends had to be closed first, or drain would never see the end
  // of the stream.
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  kill();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered lines are handed out before the time is checked, so even a limit of zero or less
    // returns one that is already here.
    if (const auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200)));
    // At the end of the stream complete lines still go out first. A last line without its line
    // feed stays in the buffer for pending.
    if (!drain(out_, out_buffer_) && out_buffer_.find('\n') == std::string::npos) {
      ::close(out_);
      out_ = -1;
    }
  }
}

std::string Child::read_err() {
  if (err_ >= 0) drain(err_, err_buffer_);
  return err_buffer_;
}

void Child::close_out() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

void Child::close_err() {
  if (err_ >= 0) ::close(err_);
  err_ = -1;
}

bool Child::running() {
  // Once the child has been reaped its process id may belong to another process, so it must not be
  // waited for again.
  if (status_) return false;
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
    status_ = decode_status(raw);
    return false;
  }
  return true;
}

int Child::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill();
      break;
    }
    // Keeps a child from blocking on a full error pipe. Standard output is not emptied here, so
    // callers read it before they wait.
    if (err_ >= 0) drain(err_, err_buffer_);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_.value_or(-1);
}

void Child::kill() {
  // running reaps a child that has already ended, so the signal goes only to one not yet reaped.
  if (pid_ > 0 && running()) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = decode_status(raw);
  }
}

Finished run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
             Streams streams) {
  Child child(argv, "", streams);
  Finished result;
  // Reading and waiting share this deadline. If reading uses it up, wait gets no time and kills a
  // child that still runs.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    result.out += *line + "\n";
  }
  result.out += child.pending();
  result.status = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()));
  result.err = child.read_err();
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellam-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so afterwards `pattern` holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string file = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

}  // namespace pellam::support
