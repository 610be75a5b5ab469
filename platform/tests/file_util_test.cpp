// Helpers over FileSystem: path joins, capped reads, atomic document writes
// (also under injected faults) and the tree walk.
#include "klovi/platform/file_util.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "klovi/platform/fault_injecting_file_system.h"
#include "support/fs_envs.h"

namespace klovi::platform {
namespace {

using testing::FsEnvNames;
using testing::FsEnvs;
using testing::FsTest;
using Op = FaultInjectingFileSystem::Op;

TEST(PathText, JoinParentAndBaseName) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  // The slashes where dir and name meet collapse to one, however many either side brings: "/a//"
  // and "b.json" give "/a/b.json". Root must not double its slash, so "/" and "b" give "/b". An
  // empty dir adds no slash at all, otherwise the relative name "b" would turn into the absolute
  // "/b".
  for (const Case& c : std::initializer_list<Case>{{"/a", "b", "/a/b"},
                                                   {"/a/", "b", "/a/b"},
                                                   {"/a", "/b", "/a/b"},
                                                   {"/a//", "b.json", "/a/b.json"},
                                                   {"/", "b", "/b"},
                                                   {"", "b", "b"},
                                                   {"rel", "b", "rel/b"}}) {
    EXPECT_EQ(joinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
  }
  struct Split {
    const char* path;
    const char* parent;
    const char* base;
  };
  // Trailing and repeated slashes do not count as components, so "/a/b/" splits just like "/a/b".
  // A bare name has the parent ".", and root is its own parent and base name, so a loop that
  // climbs with parentPath must stop once the path no longer changes.
  for (const Split& c : std::initializer_list<Split>{{"/a/b.md", "/a", "b.md"},
                                                     {"/a/b/", "/a", "b"},
                                                     {"/a", "/", "a"},
                                                     {"/", "/", "/"},
                                                     {"a", ".", "a"},
                                                     {"a//b", "a", "b"}}) {
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
  }
}

// Each TYPED_TEST below runs once per environment in FsEnvs, so an expectation here has to hold on
// all of them. Since the base class depends on Env, inherited members need the explicit this->.
template <typename Env>
class FileUtilTest : public FsTest<Env> {
 protected:
  // The same file system with faults to inject.
  FaultInjectingFileSystem& faulty() { return faulty_; }

  // Wraps the file system that the base class owns, which is constructed before this member.
  // Faults strike only calls made through faulty(), so tests prepare files and check results
  // through fs() even while a fault is armed.
  FaultInjectingFileSystem faulty_{this->env_.fs};
};
TYPED_TEST_SUITE(FileUtilTest, FsEnvs, FsEnvNames);

TYPED_TEST(FileUtilTest, ReadFileHonoursTheCapExactly) {
  this->put("doc", "0123456789");
  // The cap is inclusive: ten bytes pass a cap of 10. With a cap of 9 the read fails as tooLarge
  // and does not hand back a shortened text.
  EXPECT_EQ(*readFile(this->fs(), this->at("doc"), 10), "0123456789");
  auto over = readFile(this->fs(), this->at("doc"), 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::tooLarge);
  this->put("empty", "");
  // A cap of 0 still accepts an empty file, because nothing exceeds it.
  EXPECT_EQ(*readFile(this->fs(), this->at("empty"), 0), "");
}

TYPED_TEST(FileUtilTest, ReadFileRefusesWhatIsNotAPlainFile) {
  this->put("file", "x");
  ASSERT_TRUE(this->fs().symlink(this->at("file"), this->at("link")));
  ASSERT_TRUE(this->fs().createDirectory(this->at("dir"), 0755));
  auto viaLink = readFile(this->fs(), this->at("link"));
  ASSERT_FALSE(viaLink);
  // The link leads to a readable plain file, yet the read is refused with ELOOP: the last path
  // component is not followed.
  EXPECT_EQ(viaLink.error().code(), ELOOP);
  EXPECT_EQ(readFile(this->fs(), this->at("dir")).error().kind(), ErrorKind::notRegular);
  EXPECT_EQ(readFile(this->fs(), this->at("none")).error().kind(), ErrorKind::notFound);
}

TYPED_TEST(FileUtilTest, AtomicWriteCreatesAndReplacesLeavingNoTempFile) {
  ASSERT_TRUE(writeFileAtomically(this->fs(), this->at("note.md"), "first"));
  EXPECT_EQ(this->get("note.md"), "first");
  EXPECT_EQ(this->fs().stat(this->at("note.md"))->mode, 0600u);
  // Moves the mode away from the 0600 that a new file gets, so the next check can tell a kept mode
  // from a freshly applied default.
  ASSERT_TRUE(this->fs().setMode(this->at("note.md"), 0644));

  ASSERT_TRUE(writeFileAtomically(this->fs(), this->at("note.md"), "second, longer"));
  EXPECT_EQ(this->get("note.md"), "second, longer");
  EXPECT_EQ(this->fs().stat(this->at("note.md"))->mode, 0644u);  // kept
  EXPECT_EQ(this->names(), (std::vector<std::string>{"note.md"}));

  // An explicit mode wins over the one the existing file has. Empty content is a valid document
  // and replaces the longer text completely.
  ASSERT_TRUE(writeFileAtomically(this->fs(), this->at("note.md"), "", {.mode = 0640}));
  EXPECT_EQ(this->get("note.md"), "");
  EXPECT_EQ(this->fs().stat(this->at("note.md"))->mode, 0640u);
}

TYPED_TEST(FileUtilTest, AtomicWriteReplacesASymlinkInsteadOfWritingThroughIt) {
  this->put("elsewhere", "untouched");
  ASSERT_TRUE(this->fs().symlink(this->at("elsewhere"), this->at("note.md")));
  ASSERT_TRUE(writeFileAtomically(this->fs(), this->at("note.md"), "new"));
  // lstat looks at the entry itself. A plain stat would follow a surviving link and report a
  // regular file in either case.
  EXPECT_TRUE(this->fs().lstat(this->at("note.md"))->isRegular());
  EXPECT_EQ(this->get("note.md"), "new");
  EXPECT_EQ(this->get("elsewhere"), "untouched");
}

TYPED_TEST(FileUtilTest, FailedAtomicWriteKeepsTheOldDocumentAndRemovesItsTemp) {
  // Where the temporary file comes from: an unnamed file, or (on a file
  // system without them) a named one.
  enum class Path { unnamed, named, both };
  struct Case {
    Op op;
    int err;
    ErrorKind kind;
    Path path;
  };
  for (bool unnamedFiles : {true, false}) {
    // An err of 0 is a failure that carries no errno, and it must still surface as an io error
    // with code 0. The EDQUOT row for createUnnamedFile shows that running out of quota does not
    // trigger the fallback to a named file: the fault is armed with failNth, so a retry by name
    // could succeed and the write would not fail.
    for (const Case& c : std::initializer_list<Case>{
             {Op::write, ENOSPC, ErrorKind::noSpace, Path::both},
             {Op::write, 0, ErrorKind::io, Path::both},
             {Op::sync, EIO, ErrorKind::io, Path::both},
             {Op::link, EIO, ErrorKind::io, Path::unnamed},
             {Op::setMode, EPERM, ErrorKind::permission, Path::both},
             {Op::rename, EACCES, ErrorKind::permission, Path::both},
             {Op::createUnnamedFile, EDQUOT, ErrorKind::noSpace, Path::unnamed},
             {Op::createTempFile, EDQUOT, ErrorKind::noSpace, Path::named}}) {
      // Skips rows whose operation belongs to the other way of making the temporary file. The link
      // row, for example, gives true != false in the named pass and is skipped. Seven rows run
      // with unnamed files and six with named ones.
      if (c.path != Path::both && (c.path == Path::unnamed) != unnamedFiles) continue;
      const std::string name = std::string(kindName(c.kind)) + " from op " +
                               std::to_string(static_cast<int>(c.op)) +
                               (unnamedFiles ? " (unnamed)" : " (named)");
      this->put("doc", "old");
      // The old document has a mode other than the default 0600, so the write has a mode to carry
      // over and the setMode row has a call to fail.
      ASSERT_TRUE(this->fs().setMode(this->at("doc"), 0644));
      // Faults from the previous row stay armed until here, which is why the two setup calls above
      // go through fs().
      this->faulty().clear();
      // EOPNOTSUPP is the answer that makes the writer fall back to a named temporary file. It has
      // to last for the whole write, hence failAlways, while the fault under test is armed
      // separately on top of it.
      if (!unnamedFiles) this->faulty().failAlways(Op::createUnnamedFile, EOPNOTSUPP);
      this->faulty().failNth(c.op, c.err);
      auto written = writeFileAtomically(this->faulty(), this->at("doc"), "new content");
      ASSERT_FALSE(written) << name;
      EXPECT_EQ(written.error().kind(), c.kind) << name;
      EXPECT_EQ(written.error().code(), c.err) << name;
      EXPECT_EQ(this->get("doc"), "old") << name;
      // Listing the folder proves that the temporary file is gone after each failure, whichever
      // step failed. A leftover would also spoil the following rows, as they share this folder.
      EXPECT_EQ(this->names(), (std::vector<std::string>{"doc"})) << name;
    }
  }
  this->faulty().clear();
}

TYPED_TEST(FileUtilTest, APrivateFileIsLockedFromBeforeAnyoneCanSeeIt) {
  for (bool unnamedFiles : {true, false}) {
    this->faulty().clear();
    if (!unnamedFiles) this->faulty().failAlways(Op::createUnnamedFile, EOPNOTSUPP);
    auto temp = createPrivateFile(this->faulty(), this->env_.root(), ".doc.tmp.");
    ASSERT_TRUE(temp) << temp.error().toString();
    // An empty path means the file has no name yet, so the folder must still look empty. Linking
    // it by its open handle gives it a name while it is already held, leaving no moment in which a
    // cleaner could see it unheld.
    if (temp->path.empty()) {
      EXPECT_EQ(this->names(), std::vector<std::string>{});
      auto named = linkUnderFreshName(*temp->file, this->env_.root(), ".doc.tmp.");
      ASSERT_TRUE(named) << named.error().toString();
      temp->path = *named;
    }
    EXPECT_TRUE(isTempNameWithPrefix(baseName(temp->path), ".doc.tmp.")) << temp->path;
    EXPECT_EQ(this->fs().stat(temp->path)->mode, 0600u);
    // Its writer is at work: the file is held and stays.
    auto held = removeIfAbandoned(this->fs(), temp->path);
    ASSERT_TRUE(held) << held.error().toString();
    EXPECT_FALSE(*held);
    EXPECT_EQ(this->names(), std::vector<std::string>{baseName(temp->path)});
    // Its writer is gone: nothing holds it, and it goes.
    temp->file.reset();
    auto gone = removeIfAbandoned(this->fs(), temp->path);
    ASSERT_TRUE(gone) << gone.error().toString();
    EXPECT_TRUE(*gone);
    EXPECT_EQ(this->names(), std::vector<std::string>{});
  }
  this->faulty().clear();
}

TYPED_TEST(FileUtilTest, RemoveIfAbandonedNeverTakesAnythingButAnUnheldFile) {
  this->put("target", "x");
  ASSERT_TRUE(this->fs().symlink(this->at("target"), this->at("link")));
  ASSERT_TRUE(this->fs().createDirectory(this->at("dir"), 0755));
  // None of these is an error, not even the absent name, so a cleaner may lose a race for a file
  // and carry on. Nothing holds "target", so following the link would have removed it; the checks
  // after the loop rule that out.
  for (const char* name : {"link", "dir", "absent"}) {
    auto removed = removeIfAbandoned(this->fs(), this->at(name));
    ASSERT_TRUE(removed) << name << ": " << removed.error().toString();
    EXPECT_FALSE(*removed) << name;
  }
  EXPECT_EQ(this->names(), (std::vector<std::string>{"dir", "link", "target"}));
  EXPECT_EQ(this->get("target"), "x");
}

TEST(TempNames, OnlyTheExactShapesCount) {
  struct Case {
    const char* name;
    bool atomicWrite;
    const char* target;  // for an atomic-write name
  };
  // The shape is a dot, a target of at least one character, ".tmp." in lower case, then exactly
  // six ASCII letters or digits. So ".a.tmp.000000" yields the target "a", while "..tmp.AbC123" is
  // refused because its target would be empty.
  for (const Case& c : std::initializer_list<Case>{
           {".Running.md.tmp.AbC123", true, "Running.md"},
           {".a.tmp.000000", true, "a"},
           {"..tmp.AbC123", false, ""},
           {".Running.md.tmp.AbC12", false, ""},
           {".Running.md.tmp.AbC1234", false, ""},
           {".Running.md.tmp.AbC-23", false, ""},
           {"Running.md.tmp.AbC123", false, ""},
           {".Running.md.TMP.AbC123", false, ""},
       }) {
    std::string target;
    EXPECT_EQ(isAtomicWriteTempName(c.name, &target), c.atomicWrite) << c.name;
    // The target is compared only for accepted names; what it holds after a refusal is left open.
    if (c.atomicWrite) {
      EXPECT_EQ(target, c.target) << c.name;
    }
  }
  EXPECT_TRUE(isTempNameWithPrefix(".klovi-note.Zz09aA", ".klovi-note."));
  EXPECT_FALSE(isTempNameWithPrefix(".klovi-note.Zz09a", ".klovi-note."));
  // The two bytes of the accented letter bring the suffix to six bytes, so the length fits and
  // only the character check can refuse it.
  EXPECT_FALSE(isTempNameWithPrefix(".klovi-note.Zz09\xC3\xA9", ".klovi-note."));
  // This name is as long as a matching one, 12 bytes of prefix plus 6, but has "s" where the
  // prefix ends in a dot.
  EXPECT_FALSE(isTempNameWithPrefix(".klovi-notes.Zz09a", ".klovi-note."));
}

TYPED_TEST(FileUtilTest, FolderSyncFailureIsReportedAfterTheSwap) {
  this->put("doc", "old");
  this->faulty().failNth(Op::syncDirectory, EIO);
  auto written = writeFileAtomically(this->faulty(), this->at("doc"), "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), EIO);
  // An error from the folder sync comes after the rename, so the new content is already in place.
  // A caller must not take a failed write as proof that the old document is still there.
  EXPECT_EQ(this->get("doc"), "new");
  EXPECT_EQ(this->names(), (std::vector<std::string>{"doc"}));
}

TYPED_TEST(FileUtilTest, AtomicWriteWithoutFileSyncNeverAsksForOne) {
  this->put("doc", "old");
  // Works as a trap: a single file sync during the write would make it fail.
  this->faulty().failAlways(Op::sync, EIO);
  AtomicWriteOptions options;
  options.syncFile = false;
  options.syncDirectory = false;
  ASSERT_TRUE(writeFileAtomically(this->faulty(), this->at("doc"), "new", options));
  EXPECT_EQ(this->get("doc"), "new");
  // The same write with default options does fail, which proves that the trap was armed for the
  // write above.
  EXPECT_FALSE(writeFileAtomically(this->faulty(), this->at("doc"), "newer"))
      << "the default syncs the file";
  EXPECT_EQ(this->get("doc"), "new");
  EXPECT_EQ(this->names(), (std::vector<std::string>{"doc"}));
  this->faulty().clear();
}

TYPED_TEST(FileUtilTest, FaultHitsOnlyTheNthCall) {
  // The handle is opened through faulty() so that its own writes and syncs are counted and can be
  // made to fail. The fault with count 2 then lets "a" through, rejects "b" and is spent before
  // "c".
  auto file = this->faulty().open(this->at("log"), {.write = true, .append = true, .create = true});
  ASSERT_TRUE(file);
  this->faulty().failNth(Op::write, ENOSPC, 2);
  EXPECT_TRUE((*file)->write("a"));
  auto second = (*file)->write("b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::noSpace);
  EXPECT_TRUE((*file)->write("c"));
  EXPECT_EQ(this->get("log"), "ac");
  // The rejected write counts as a call too, although it left nothing in the file.
  EXPECT_EQ(this->faulty().calls(Op::write), 3u);

  this->faulty().failAlways(Op::sync, EIO);
  EXPECT_FALSE((*file)->sync());
  EXPECT_FALSE((*file)->sync());
  // Clearing also reaches handles that are already open, so the next sync on this one succeeds.
  this->faulty().clear();
  EXPECT_TRUE((*file)->sync());
}

TYPED_TEST(FileUtilTest, WalkVisitsEverythingInOrderWithoutFollowingLinks) {
  ASSERT_TRUE(this->fs().createDirectories(this->at("vault/b/deep"), 0755));
  ASSERT_TRUE(this->fs().createDirectories(this->at("vault/.obsidian"), 0755));
  ASSERT_TRUE(this->fs().createDirectories(this->at("outside"), 0755));
  this->put("vault/a.md", "");
  this->put("vault/b/deep/c.md", "");
  this->put("vault/.obsidian/x.md", "");
  this->put("outside/secret.md", "");
  ASSERT_TRUE(this->fs().symlink(this->at("outside"), this->at("vault/b/out")));
  // This link points back at the root of the walk. Following it would lead the walk round in
  // circles.
  ASSERT_TRUE(this->fs().symlink(this->at("vault"), this->at("vault/loop")));

  std::vector<std::string> seen;
  auto walked = walkTree(this->fs(), this->at("vault"), [&](const WalkEntry& entry) {
    // The suffix records the type that was reported, so a link to a folder shows up as "@" and
    // cannot pass for a folder.
    seen.push_back(entry.relativePath + (entry.type == FileType::directory ? "/"
                                         : entry.type == FileType::symlink ? "@"
                                                                           : ""));
    EXPECT_EQ(entry.path, this->at("vault/" + entry.relativePath));
    EXPECT_EQ(entry.name, baseName(entry.relativePath));
    // skipSubtree is decided after the folder itself has been reported: ".obsidian/" is seen, but
    // its x.md is not.
    return entry.name == ".obsidian" ? WalkAction::skipSubtree : WalkAction::next;
  });
  ASSERT_TRUE(walked);
  // Siblings come sorted by name, whatever order they were created in, and a folder comes directly
  // before its contents. The dot sorts ahead of the letters, so ".obsidian" is first.
  EXPECT_EQ(seen, (std::vector<std::string>{".obsidian/", "a.md", "b/", "b/deep/", "b/deep/c.md",
                                            "b/out@", "loop@"}));
}

TYPED_TEST(FileUtilTest, WalkStopsWhenAskedAndReportsAnUnwalkableRoot) {
  ASSERT_TRUE(this->fs().createDirectories(this->at("v/sub"), 0755));
  this->put("v/sub/one.md", "");
  this->put("v/sub/two.md", "");
  this->put("v/z.md", "");
  std::vector<std::string> seen;
  // A stop ends the whole walk, not just the current folder: neither two.md nor z.md in the parent
  // is visited. It still counts as success, so the caller has to remember for itself that it
  // stopped early.
  ASSERT_TRUE(walkTree(this->fs(), this->at("v"), [&](const WalkEntry& entry) {
    seen.push_back(entry.relativePath);
    return entry.name == "one.md" ? WalkAction::stop : WalkAction::next;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"sub", "sub/one.md"}));

  auto visitNothing = [](const WalkEntry&) { return WalkAction::next; };
  EXPECT_EQ(walkTree(this->fs(), this->at("none"), visitNothing).error().kind(),
            ErrorKind::notFound);
  // A plain file as root is an error; it is not treated as a tree with one entry.
  EXPECT_EQ(walkTree(this->fs(), this->at("v/z.md"), visitNothing).error().kind(),
            ErrorKind::notDirectory);
}

TYPED_TEST(FileUtilTest, ExclusiveCreateClaimNeverReplacesAndLeavesNoPlaceholder) {
  this->put("joined", "new audio");
  this->put("taken", "someone else's");
  // The target name is claimed by an exclusive create, which fails if the name exists. The source
  // is not touched in that case, so the caller can try another name.
  auto refused = renameOverExclusiveCreate(this->fs(), this->at("joined"), this->at("taken"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::alreadyExists);
  EXPECT_EQ(this->get("taken"), "someone else's");
  EXPECT_EQ(this->get("joined"), "new audio");

  // The rename over the placeholder fails: the placeholder goes again.
  this->faulty().clear();
  // Only the rename fails, so the placeholder for "free" has been created by then. Left behind, it
  // would be an empty file that blocks each later claim on that name.
  this->faulty().failNth(Op::rename, EIO);
  auto failed = renameOverExclusiveCreate(this->faulty(), this->at("joined"), this->at("free"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), EIO);
  EXPECT_EQ(this->names(), (std::vector<std::string>{"joined", "taken"}));
  this->faulty().clear();

  // Claims the same name again without a fault, which works only because the failed attempt gave
  // it back. The source now exists under the new name alone.
  ASSERT_TRUE(renameOverExclusiveCreate(this->fs(), this->at("joined"), this->at("free")));
  EXPECT_EQ(this->names(), (std::vector<std::string>{"free", "taken"}));
  EXPECT_EQ(this->get("free"), "new audio");
}

}  // namespace
}  // namespace klovi::platform
