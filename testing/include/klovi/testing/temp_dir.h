// A real temporary folder for one test, removed with everything in it when
// the object dies.
#pragma once

#include <string>

namespace klovi::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder (no trailing "/").
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace klovi::testing
