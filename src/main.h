// The adapter's main program: run start, page handling and the endless crawl loop.
#pragma once

#include <string_view>

namespace pellam {

// Writes "pellam: {message}\n" to standard error and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

// The whole program: start-up, then the crawl, which never returns. Returns the exit status
// of a run that ends by itself (only the interface query does).
int run_main(int argc, const char* const* argv);

}  // namespace pellam
