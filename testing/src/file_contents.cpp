/*
 * Writes, reads and lists whole files for tests; a failed write is recorded as a test failure,
 * while a file that cannot be opened reads as an empty string.
 */
#include "klovi/testing/file_contents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace klovi::testing {

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::vector<std::string> filesBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), folder).string());
  }
  // The iterator's order is unspecified, so sorting lets a test compare the list with a fixed one.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace klovi::testing
