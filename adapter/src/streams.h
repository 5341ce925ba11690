// The process's standard streams as the adapter uses them: whole writes to a descriptor that
// never throw, and standard input and error kept from being taken by files or sockets opened
// later.
#pragma once

#include <string_view>
#include <system_error>

namespace pellam {

// Writes all of `bytes` to `fd`: retried when interrupted, and waited out when the descriptor is
// non-blocking and full, so the bytes go out whole or an error comes back. Never throws.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes) noexcept;

// Opens /dev/null on descriptors 0 and 2 when they are closed, so that the first file or socket
// the process opens cannot become its standard error. Standard output is left as it is: a closed
// one must still fail the first record. Call first thing in the process.
void open_missing_standard_streams() noexcept;

}  // namespace pellam
