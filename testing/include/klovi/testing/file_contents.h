// Whole-file reads and writes for tests that set up or check real files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klovi::testing {

// Replaces the file at `path` with `bytes`; a failure is a test failure.
void writeFile(const std::string& path, std::string_view bytes);

// The bytes of the file at `path`; "" when it cannot be read.
std::string readFile(const std::string& path);

// Every regular file below `folder`, recursively, as paths relative to it,
// sorted; none when the folder does not exist.
std::vector<std::string> filesBelow(const std::string& folder);

}  // namespace klovi::testing
