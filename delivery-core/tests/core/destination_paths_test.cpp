/*
 * Pins two path operations: a containment check on plain text, and the resolution of a user-typed
 * destination into an absolute path. Containment takes no file system, so its table uses bare
 * strings. Resolution runs against real folders and a symbolic link made by the fixture, and
 * against an in-memory file system where the working folder matters. The environment object
 * supplies HOME and the home folders of named users.
 */
#include "klovi/delivery/core/destination_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/mem_file_system.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

struct InsideCase {
  std::string path;
  std::string folder;
  bool inside;
};

TEST(PathIsInsideTest, Table) {
  // Inside means strictly below: a folder is not inside itself, and "/ab" does not match "/a"
  // because a separator must follow the prefix. One trailing slash on the folder is tolerated, two
  // are not, and an empty folder or "/" contains nothing. Case matters.
  const std::vector<InsideCase> cases = {
      {"/a/b", "/a", true},
      {"/a/b/c", "/a", true},
      {"/a", "/a", false},
      {"/ab", "/a", false},
      {"/a/b", "/a/", true},
      {"/a/b", "/", false},
      {"/A/b", "/a", false},
      {"/a/b", "/a//", false},
      {"/a/b", "", false},
      {"/a/", "/a", true},
      // File names are bytes: composed é and e + U+0301 name two folders.
      {"/caf\xC3\xA9/note.md", "/caf\xC3\xA9", true},
      {"/caf\xC3\xA9/note.md", "/cafe\xCC\x81", false},
      {"/cafe\xCC\x81/note.md", "/caf\xC3\xA9", false},
      {"/cafe/note.md", "/caf\xC3\xA9", false},
      // A name may begin with a combining mark; it is still inside.
      {"/a/\xCC\x81x", "/a", true},
  };
  for (const InsideCase& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.folder);
    EXPECT_EQ(pathIsInside(c.path, c.folder), c.inside);
  }
}

class ResolveOnDiskTest : public ::testing::Test {
 protected:
  ResolveOnDiskTest() {
    // The scratch folder may itself be reached through a link, so its real path is taken first;
    // otherwise the expected strings would differ from resolved ones. With a null buffer realpath
    // allocates the result, which is freed after the copy.
    char* real = ::realpath(scratch_.path().c_str(), nullptr);
    root_ = real;
    std::free(real);
    ::mkdir((root_ + "/existing").c_str(), 0700);
    ::mkdir((root_ + "/existing/sub").c_str(), 0700);
    ::symlink((root_ + "/existing").c_str(), (root_ + "/link").c_str());
  }

  testing::ScratchFolder scratch_;
  std::string root_;
  platform::FixedEnvironment env_{{{"HOME", ""}}, "/nonexistent-home"};
};

TEST_F(ResolveOnDiskTest, Table) {
  // HOME goes through the link, so the tilde cases prove that links are followed after the tilde
  // is expanded.
  env_.set("HOME", root_ + "/link");
  // Existing parts have their links resolved, while a missing tail is kept as written:
  // link/missing/deeper becomes existing/missing/deeper. A ".." after a missing folder still
  // cancels it, and repeated or trailing slashes disappear except for the root itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {root_ + "/existing", root_ + "/existing"},
      {root_ + "/link/sub", root_ + "/existing/sub"},
      {root_ + "//existing/./sub/../sub/", root_ + "/existing/sub"},
      {root_ + "/link/missing/deeper", root_ + "/existing/missing/deeper"},
      {root_ + "/existing/missing/../sub", root_ + "/existing/sub"},
      {"~", root_ + "/existing"},
      {"~/sub/new", root_ + "/existing/sub/new"},
      {"/klovi-missing-root-folder/x/", "/klovi-missing-root-folder/x"},
      {"/", "/"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(resolveDestinationPath(input, platform::FileSystem::posix(), env_), expected);
  }
}

TEST_F(ResolveOnDiskTest, HomeFromUserDatabaseAndNamedUser) {
  // HOME is absent from this environment, so "~" takes the home folder given as the second
  // argument, and "~alice" is looked up in the third.
  platform::FixedEnvironment env({}, root_ + "/existing", {{"alice", root_ + "/link"}});
  EXPECT_EQ(resolveDestinationPath("~/sub", platform::FileSystem::posix(), env),
            root_ + "/existing/sub");
  EXPECT_EQ(resolveDestinationPath("~alice/sub", platform::FileSystem::posix(), env),
            root_ + "/existing/sub");
  // An unknown user leaves the tilde in place: a relative name.
  platform::MemFileSystem mem;
  EXPECT_EQ(resolveDestinationPath("~bob/x", mem, env), "/~bob/x");
}

TEST(ResolveInMemoryTest, RelativePathIsTakenAgainstWorkingFolder) {
  platform::MemFileSystem mem;
  platform::FileSystem& fs = mem;
  ASSERT_TRUE(fs.createDirectories("/work/notes", 0777));
  ASSERT_TRUE(mem.changeDirectory("/work"));
  platform::FixedEnvironment env;
  EXPECT_EQ(resolveDestinationPath("notes/today", mem, env), "/work/notes/today");
  // The ".." is applied after joining with the working folder: /work/../work/./notes shortens to
  // /work/notes.
  EXPECT_EQ(resolveDestinationPath("../work/./notes", mem, env), "/work/notes");
}

}  // namespace
}  // namespace klovi::delivery
