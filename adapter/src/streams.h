// SPDX-License-Identifier: Apache-2.0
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

// Opens /dev/null on descriptors 0, 1 and 2 when they are closed, so that no file or socket the
// process opens later takes their numbers. Standard output is opened read-only, so that every
// write to it fails as it would while closed: the first record then ends the run. Call first
// thing in the process.
void open_missing_standard_streams() noexcept;

}  // namespace pellam
