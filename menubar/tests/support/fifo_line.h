// Test support: one line that a program the test cannot hold a pipe to (a
// detached one) writes into a FIFO the test made.
#pragma once

#include <optional>
#include <string>

namespace klovi::menubar::testing {

// Makes the FIFO `path` (mode 0600). False when it cannot.
bool makeFifo(const std::string& path);

// The first line a writer puts into the FIFO `path`, without its line
// feed; none when no writer comes within 30 s (which only turns a hang
// into a failure).
std::optional<std::string> readFifoLine(const std::string& path);

}  // namespace klovi::menubar::testing
