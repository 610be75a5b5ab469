// Permission bits on a real disk against the in-memory file system. Root
// ignores permission bits, so when the suite runs as root a child process
// (this binary, started again) drops to the "nobody" user and makes the
// calls; its exit status carries the errno it met.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kUnexpected = 200;

// Runs one operation; 0 on success, else the errno of the failure.
int attempt(FileSystem& fs, const std::string& op, const std::string& path) {
  std::expected<void, Error> result;
  if (op == "create") {
    auto file = fs.open(path, {.write = true, .create = true, .noFollow = true});
    if (!file) result = std::unexpected(file.error());
  } else if (op == "read") {
    auto file = fs.open(path, {.read = true, .noFollow = true});
    if (!file) result = std::unexpected(file.error());
  } else if (op == "append") {
    auto file = fs.open(path, {.write = true, .append = true, .noFollow = true});
    if (!file) result = std::unexpected(file.error());
  } else if (op == "unlink") {
    result = fs.unlink(path);
  } else if (op == "mkdir") {
    result = fs.createDirectory(path, 0755);
  } else if (op == "temp") {
    auto temp = fs.createTempFile(path, ".tmp.");
    if (!temp) result = std::unexpected(temp.error());
  } else if (op == "list") {
    auto entries = fs.listDirectory(path);
    if (!entries) result = std::unexpected(entries.error());
  } else {
    return kUnexpected;
  }
  return result ? 0 : result.error().code();
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"as-nobody",
     [](const std::vector<std::string>& args) {
       if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return kUnexpected;
       return attempt(FileSystem::posix(), args.at(0), args.at(1));
     }},
});

struct Case {
  const char* op;
  const char* path;  // below the test folder
  int expected;
};

// The same modes for owner, group and others, so that "nobody" on disk and
// the owner in memory meet the same bits.
const Case kCases[] = {
    {"read", "open/readable", 0},  // control: the folder is reachable at all
    {"create", "ro/new", EACCES},
    {"mkdir", "ro/sub", EACCES},
    {"temp", "ro", EACCES},
    {"unlink", "ro/existing", EACCES},
    {"read", "open/write-only", EACCES},
    {"append", "open/readable", EACCES},
    {"append", "open/write-only", 0},
    {"list", "sealed", EACCES},
    {"read", "sealed/inside", ENOENT},
    {"read", "closed/inside", EACCES},
    {"create", "open/new", 0},
};

void buildTree(FileSystem& fs, const std::string& root) {
  auto put = [&](const std::string& relative, std::uint32_t mode) {
    auto file = fs.open(joinPath(root, relative), {.write = true, .create = true, .mode = mode});
    ASSERT_TRUE(file);
    ASSERT_TRUE(fs.setMode(joinPath(root, relative), mode));
  };
  for (const char* dir : {"ro", "open", "sealed", "closed"}) {
    ASSERT_TRUE(fs.createDirectory(joinPath(root, dir), 0777));
    ASSERT_TRUE(fs.setMode(joinPath(root, dir), 0777));
  }
  put("ro/existing", 0666);
  put("open/readable", 0444);
  put("open/write-only", 0222);
  ASSERT_TRUE(fs.setMode(joinPath(root, "ro"), 0555));
  ASSERT_TRUE(fs.setMode(joinPath(root, "sealed"), 0111));  // search but no listing
  ASSERT_TRUE(fs.setMode(joinPath(root, "closed"), 0666));  // listing but no search
  ASSERT_TRUE(fs.setMode(root, 0755));
}

TEST(Permissions, InMemoryAnswersAsTheDiskDoes) {
  ManualClock clock;
  MemFileSystem mem(clock);
  ASSERT_TRUE(mem.createDirectory("/t", 0755));
  buildTree(mem, "/t");
  for (const Case& c : kCases) {
    EXPECT_EQ(attempt(mem, c.op, joinPath("/t", c.path)), c.expected) << c.op << " " << c.path;
  }
}

TEST(Permissions, DiskRefusesAnotherUserAsTheTableSays) {
  klovi::testing::TempDir dir;
  buildTree(FileSystem::posix(), dir.path());
  for (const Case& c : kCases) {
    std::string path = joinPath(dir.path(), c.path);
    int got;
    if (::geteuid() == 0) {
      auto child = klovi::testing::ChildProcess::inRole("as-nobody", {c.op, path});
      got = child.wait();
    } else {
      got = attempt(FileSystem::posix(), c.op, path);
    }
    if (&c == &kCases[0] && got != 0) {
      GTEST_SKIP() << "the temporary folder is not reachable for another user";
    }
    EXPECT_EQ(got, c.expected) << c.op << " " << c.path;
  }
}

}  // namespace
}  // namespace klovi::platform
