// SPDX-License-Identifier: Apache-2.0
// Runs the built pellam as the host would: a child process with its standard output and error
// on pipes, read with time limits, stopped by its process id.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pellam::support {

struct Finished {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// How the child's standard streams start out.
struct Streams {
  bool in = true;  // false: the child starts with that descriptor closed
  bool out = true;
  bool err = true;
  bool out_nonblocking = false;  // the flag belongs to the pipe, so the child's end has it too
  int out_pipe_size = 0;         // bytes the output pipe holds; 0: the system's default
};

class Child {
 public:
  // Starts `argv[0]` with `argv`; `cwd` empty means this directory. Standard input is /dev/null,
  // standard output and error are pipes, unless `streams` says otherwise.
  explicit Child(const std::vector<std::string>& argv, const std::string& cwd = "",
                 Streams streams = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output (without its line feed), or nothing at the time limit or
  // at the end of the output.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Everything on standard error so far, read without blocking.
  std::string read_err();
  // Closes our end of the child's standard output, as a host that goes away does.
  void close_out();
  // Closes our end of the child's standard error: nobody reads it any more.
  void close_err();
  bool running();
  // Waits up to `limit` for the end; kills the child when it is still running then.
  int wait(std::chrono::milliseconds limit);
  void kill();
  int pid() const { return pid_; }
  // Output read but not yet handed out as a line (a last line without its line feed).
  const std::string& pending() const { return out_buffer_; }

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::optional<int> status_;
};

// Runs to the end (killed after `limit`) and collects everything.
Finished run(const std::vector<std::string>& argv,
             std::chrono::milliseconds limit = std::chrono::seconds(20), Streams streams = {});

// A fresh temporary directory, removed with its files by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes `content` into the file `name` in this directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace pellam::support
