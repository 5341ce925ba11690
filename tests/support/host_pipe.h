// SPDX-License-Identifier: Apache-2.0
// A pipe standing in for the host's end of standard output. The broken-pipe signal is ignored
// while it lives, so that a closed reader shows up as a write error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "records.h"

namespace pellam::support {

class HostPipe {
 public:
  HostPipe() {
    if (::pipe(fds_) != 0) std::abort();
    previous_ = std::signal(SIGPIPE, SIG_IGN);
  }
  ~HostPipe() {
    close_reader();
    ::close(fds_[1]);
    std::signal(SIGPIPE, previous_);
  }
  // A channel that writes into the pipe.
  HostChannel channel() const { return HostChannel(fds_[1]); }
  // Everything written so far and not yet taken; never waits.
  std::string take() {
    std::string out;
    char buffer[65536];
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  // Closes the host's end: later writes fail with a broken pipe.
  void close_reader() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2];
  void (*previous_)(int);
};

}  // namespace pellam::support
