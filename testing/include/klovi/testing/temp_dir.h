// A real temporary folder for one test, removed with everything in it when
// the object dies.
#pragma once

#include <string>
#include <string_view>

namespace klovi::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder (no trailing "/").
  const std::string& path() const { return path_; }
  // The path of `relative` inside the folder.
  std::string operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
  }

 private:
  std::string path_;
};

}  // namespace klovi::testing
