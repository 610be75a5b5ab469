// The two FileSystem implementations, each set up with an empty folder, for
// test suites that must hold for both (GoogleTest typed tests).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform::testing {

// The real file system, working inside a fresh temporary folder.
struct PosixEnv {
  static constexpr bool kReal = true;
  klovi::testing::TempDir dir;
  FileSystem& fs = FileSystem::posix();
  const std::string& root() const { return dir.path(); }
  // Root ignores permission bits, so permission tests only mean something
  // for other users.
  static bool permissionsEnforced() { return ::geteuid() != 0; }
};

// The in-memory file system, working inside "/work".
struct MemEnv {
  static constexpr bool kReal = false;
  MemEnv() {
    if (!fs.createDirectory("/work", 0755)) ADD_FAILURE() << "cannot make /work";
  }
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  MemFileSystem fs{clock};
  std::string rootPath = "/work";
  const std::string& root() const { return rootPath; }
  static bool permissionsEnforced() { return true; }
};

// Base fixture: `fs()`, `at(name)` for a path in the test folder, and
// verbs that set up files with a few words.
template <typename Env>
class FsTest : public ::testing::Test {
 protected:
  FileSystem& fs() { return env_.fs; }
  std::string at(const std::string& relative) { return joinPath(env_.root(), relative); }

  // Creates (or replaces) a regular file holding `content`.
  void put(const std::string& relative, const std::string& content) {
    auto file = fs().open(at(relative), {.write = true, .create = true, .truncate = true});
    ASSERT_TRUE(file) << file.error().toString();
    ASSERT_TRUE((*file)->write(content));
  }

  // The whole content of a file, or "<error kind>" when it cannot be read.
  std::string get(const std::string& relative) {
    auto data = readFile(fs(), at(relative));
    if (!data) return "<" + std::string(kindName(data.error().kind())) + ">";
    return *data;
  }

  // Names in the folder, in order.
  std::vector<std::string> names(const std::string& relative = "") {
    std::vector<std::string> out;
    auto entries = fs().listDirectory(relative.empty() ? env_.root() : at(relative));
    if (!entries) return {"<" + std::string(kindName(entries.error().kind())) + ">"};
    for (const auto& entry : *entries) out.push_back(entry.name);
    return out;
  }

  Env env_;
};

using FsEnvs = ::testing::Types<PosixEnv, MemEnv>;

struct FsEnvNames {
  template <typename T>
  static std::string GetName(int) {
    return T::kReal ? "Posix" : "Mem";
  }
};

}  // namespace klovi::platform::testing
