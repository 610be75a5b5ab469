// ScratchFolder: a real temporary folder for one test (klovi::testing's
// TempDir), removed with everything in it when the test ends, with short
// verbs for the files in it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/testing/temp_dir.h"

namespace klovi::delivery::testing {

class ScratchFolder {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string operator/(std::string_view relative) const { return dir_ / relative; }

  // Writes `bytes` to the relative path, creating its folders.
  std::string write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path target = *this / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return target.string();
  }

  std::string read(std::string_view relative) const {
    std::ifstream in(*this / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The names in the folder at `relative` ("" for the root), sorted.
  std::vector<std::string> names(std::string_view relative = "") const {
    std::vector<std::string> out;
    const std::string folder = relative.empty() ? path() : *this / relative;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  klovi::testing::TempDir dir_;
};

}  // namespace klovi::delivery::testing
