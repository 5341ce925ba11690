// SPDX-License-Identifier: Apache-2.0
#include "streams.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

namespace pellam {

std::error_code write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor (the flag belongs to the pipe, not to this process) that is
      // full: wait until it takes more. An error or hang-up shows in the next write.
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, -1);
      continue;
    }
    return {errno, std::generic_category()};
  }
  return {};
}

void open_missing_standard_streams() noexcept {
  // Standard output is opened read-only: every record written to it then fails, as it would on
  // the closed descriptor, instead of going into whatever socket takes the number first.
  for (const auto& [fd, flags] : {std::pair{0, O_RDWR}, std::pair{1, O_RDONLY}, std::pair{2, O_RDWR}}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", flags);
    if (opened < 0 || opened == fd) continue;
    ::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace pellam
