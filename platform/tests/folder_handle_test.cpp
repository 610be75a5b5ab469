// FileSystem::openFolder over both FileSystem implementations: every step a
// FolderHandle takes inside its folder must look the same on disk and in
// memory.
#include "klovi/platform/folder_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "klovi/platform/file_system_wrapper.h"
#include "support/fs_envs.h"

namespace klovi::platform {
namespace {

using testing::FsEnvNames;
using testing::FsEnvs;
using testing::FsTest;

// Each test runs once for every environment in FsEnvs. The base class depends on Env, so its
// members have to be reached through this->.
template <typename Env>
class FolderHandleTest : public FsTest<Env> {
 protected:
  // The test folder (or one below it) held open.
  std::unique_ptr<FolderHandle> folder(const std::string& relative = "") {
    // An empty relative path means the environment's root. A failed opening is recorded and gives
    // null, which is why callers assert on the handle before using it.
    auto opened = this->fs().openFolder(relative.empty() ? this->env_.root() : this->at(relative));
    EXPECT_TRUE(opened) << opened.error().toString();
    return opened ? std::move(*opened) : nullptr;
  }

  // A file made through the handle as the quick-note store makes one.
  void putThrough(FolderHandle& dir, const std::string& name, const std::string& content) {
    // A fatal assertion here returns from this helper only; the calling test carries on and fails
    // at its own checks.
    auto leaf = dir.createTemp(name, 0600);
    ASSERT_TRUE(leaf) << leaf.error().toString();
    ASSERT_TRUE((*leaf)->write(content));
    ASSERT_TRUE((*leaf)->sync());
    ASSERT_TRUE((*leaf)->close());
  }

  // A file, a folder, a FIFO and two symbolic links (to the file, and to
  // nothing).
  void putOneOfEachKind() {
    // The links are given full paths as targets, and "nowhere" is never created, which leaves
    // "dangling" without a target.
    this->put("file", "bytes");
    ASSERT_TRUE(this->fs().createDirectory(this->at("sub"), 0755));
    ASSERT_TRUE(this->fs().createFifo(this->at("pipe"), 0600));
    ASSERT_TRUE(this->fs().symlink(this->at("file"), this->at("link")));
    ASSERT_TRUE(this->fs().symlink(this->at("nowhere"), this->at("dangling")));
  }
};
TYPED_TEST_SUITE(FolderHandleTest, FsEnvs, FsEnvNames);

TYPED_TEST(FolderHandleTest, OpeningNeedsAnExistingFolder) {
  this->put("file", "x");
  struct Case {
    const char* name;
    ErrorKind kind;
    int code;
  };
  for (const Case& c : {Case{"absent", ErrorKind::notFound, ENOENT},
                        Case{"file", ErrorKind::notDirectory, ENOTDIR}}) {
    // Both the portable kind and the raw errno are compared, so the in-memory file system has to
    // mimic the codes of the disk.
    auto opened = this->fs().openFolder(this->at(c.name));
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind(), c.kind) << c.name;
    EXPECT_EQ(opened.error().code(), c.code) << c.name;
  }
}

TYPED_TEST(FolderHandleTest, ReadLeafTakesAtMostTheCapWithTheStatusOfWhatItRead) {
  this->put("note", "hello world");
  this->put("empty", "");
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  struct Case {
    const char* name;
    std::size_t maxBytes;
    const char* bytes;
  };
  // "note" holds 11 bytes: a cap of 5 cuts it to "hello", 11 fits exactly and 1 << 20 is more than
  // there is. A cap of 0 still succeeds, with no bytes but a full status.
  for (const Case& c :
       {Case{"note", 5, "hello"}, Case{"note", 11, "hello world"},
        Case{"note", 1 << 20, "hello world"}, Case{"note", 0, ""}, Case{"empty", 100, ""}}) {
    auto leaf = dir->readLeaf(c.name, c.maxBytes);
    ASSERT_TRUE(leaf) << c.name << " " << leaf.error().toString();
    EXPECT_EQ(leaf->bytes, c.bytes) << c.name << " " << c.maxBytes;
    EXPECT_TRUE(leaf->status.regular);
    auto file = this->fs().stat(this->at(c.name));
    ASSERT_TRUE(file);
    EXPECT_EQ(leaf->status.size, file->size) << c.name;  // the whole file, not what was read
    EXPECT_EQ(leaf->status.inode, file->inode) << c.name;
  }
}

TYPED_TEST(FolderHandleTest, ReadLeafInPiecesHandsOverTheWholeFileInOrder) {
  std::string large;
  // Counting lines differ from one another, so a piece that is lost, repeated or out of order
  // changes the text. The size ends at 300 KiB or a few bytes above.
  for (int i = 0; large.size() < 300 * 1024; ++i) large += std::to_string(i) + "\n";
  this->put("large", large);
  this->put("empty", "");
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  struct Case {
    const char* name;
    std::size_t pieceBytes;
  };
  // The sizes go from one byte at a time, through many pieces, to a limit larger than the whole
  // file.
  for (const Case& c :
       {Case{"large", 1}, Case{"large", 4096}, Case{"large", 1 << 20}, Case{"empty", 4096}}) {
    std::string got;
    std::size_t biggest = 0;
    bool emptyPiece = false;
    auto status = dir->readLeafInPieces(c.name, c.pieceBytes, [&](std::string_view piece) {
      got += piece;
      biggest = std::max(biggest, piece.size());
      emptyPiece = emptyPiece || piece.empty();
    });
    ASSERT_TRUE(status) << c.name << " " << status.error().toString();
    // The name is a C string, so one side is made a std::string to compare the text rather than
    // the pointers.
    EXPECT_EQ(got, c.name == std::string("large") ? large : "") << c.name << " " << c.pieceBytes;
    EXPECT_LE(biggest, c.pieceBytes);
    // For the empty file this means that the callback does not run at all, rather than once with
    // nothing.
    EXPECT_FALSE(emptyPiece);
    EXPECT_TRUE(status->regular);
    EXPECT_EQ(status->size, got.size());
  }

  this->putOneOfEachKind();
  // The refusal has to come before the first callback, so a caller never holds part of something
  // it may not read.
  for (const char* refused : {"link", "absent", "sub", "pipe"}) {
    int pieces = 0;
    auto status = dir->readLeafInPieces(refused, 100, [&](std::string_view) { ++pieces; });
    EXPECT_FALSE(status) << refused;
    EXPECT_EQ(pieces, 0) << refused;
  }
}

TYPED_TEST(FolderHandleTest, LeavesAreOpenedWithoutFollowingLinksAndOnlyRegularOnesRead) {
  this->putOneOfEachKind();
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  struct Case {
    const char* name;
    ErrorKind readKind;
    int readCode;  // 0: no errno (refused after opening)
    bool statFails;
  };
  // Both links fail with ELOOP whether or not the target exists, because the link is not followed.
  // The folder and the FIFO can be opened, so statLeaf reports them while readLeaf turns them down
  // by type.
  for (const Case& c :
       {Case{"link", ErrorKind::io, ELOOP, true}, Case{"dangling", ErrorKind::io, ELOOP, true},
        Case{"absent", ErrorKind::notFound, ENOENT, true},
        Case{"sub", ErrorKind::notRegular, 0, false},
        Case{"pipe", ErrorKind::notRegular, 0, false}}) {
    // An ordinary read-only open of a FIFO waits for a writer. None exists here, so an
    // implementation that blocks would hang the test on "pipe".
    auto leaf = dir->readLeaf(c.name, 100);
    ASSERT_FALSE(leaf) << c.name;
    EXPECT_EQ(leaf.error().kind(), c.readKind) << c.name;
    if (c.readCode != 0) {
      EXPECT_EQ(leaf.error().code(), c.readCode) << c.name;
    }

    auto status = dir->statLeaf(c.name);
    // The negated status is true on failure, so it compares directly with statFails.
    EXPECT_EQ(!status, c.statFails) << c.name;
    if (status) {
      EXPECT_FALSE(status->regular) << c.name;
    } else {
      EXPECT_EQ(status.error().kind(), c.readKind) << c.name;
      EXPECT_EQ(status.error().code(), c.readCode) << c.name;
    }
  }
  auto file = dir->statLeaf("file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 5u);
}

TYPED_TEST(FolderHandleTest, EntryStatusReportsEachEntryAsWhatItIs) {
  this->putOneOfEachKind();
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  struct Case {
    const char* name;
    FileType type;
  };
  for (const Case& c : {Case{"file", FileType::regular}, Case{"sub", FileType::directory},
                        Case{"pipe", FileType::fifo}, Case{"link", FileType::symlink},
                        Case{"dangling", FileType::symlink}}) {
    auto status = dir->entryStatus(c.name);
    ASSERT_TRUE(status) << c.name << " " << status.error().toString();
    // lstat through the full path is the reference: it describes a link itself, as entryStatus has
    // to.
    auto own = this->fs().lstat(this->at(c.name));
    ASSERT_TRUE(own) << c.name;
    ASSERT_EQ(own->type, c.type) << c.name;
    EXPECT_EQ(status->regular, c.type == FileType::regular) << c.name;
    EXPECT_EQ(status->inode, own->inode) << c.name;  // the link itself, never its target
    EXPECT_EQ(status->mode, own->mode) << c.name;
  }
  // Guards against both calls above following the link, in which case they would agree with each
  // other and still be wrong.
  EXPECT_NE(dir->entryStatus("link")->inode, dir->entryStatus("file")->inode);
  auto absent = dir->entryStatus("absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind(), ErrorKind::notFound);
}

TYPED_TEST(FolderHandleTest, EntryNamesListsEveryEntryButTheDots) {
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  // Comparing the result itself with a vector is false for an error too, so a failed listing
  // cannot pass as an empty folder.
  EXPECT_EQ(dir->entryNames(), std::vector<std::string>{});
  this->putOneOfEachKind();
  this->put(".hidden", "");
  auto names = dir->entryNames();
  ASSERT_TRUE(names) << names.error().toString();
  // A folder listing has no promised order, so the names are sorted before they are compared.
  std::ranges::sort(*names);
  EXPECT_EQ(*names,
            (std::vector<std::string>{".hidden", "dangling", "file", "link", "pipe", "sub"}));
}

TYPED_TEST(FolderHandleTest, CreateTempIsExclusiveAndWritesWhatItWasGiven) {
  this->putOneOfEachKind();
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  auto leaf = dir->createTemp(".tmp-1", 0600);
  ASSERT_TRUE(leaf) << leaf.error().toString();
  // Successive writes append, and an empty write succeeds without changing anything.
  ASSERT_TRUE((*leaf)->write("first "));
  ASSERT_TRUE((*leaf)->write("second"));
  ASSERT_TRUE((*leaf)->write(""));
  (*leaf)->copyAttributesFrom("file");
  // Taking over attributes from another file must leave the mode given at creation; only setMode
  // below changes it.
  EXPECT_EQ(this->fs().stat(this->at(".tmp-1"))->mode, 0600u);
  ASSERT_TRUE((*leaf)->setMode(0640));
  ASSERT_TRUE((*leaf)->sync());
  ASSERT_TRUE((*leaf)->close());
  EXPECT_EQ(this->get(".tmp-1"), "first second");
  EXPECT_EQ(this->fs().stat(this->at(".tmp-1"))->mode, 0640u);

  // Any name taken refuses, a dangling link included, and nothing changes.
  for (const char* name : {".tmp-1", "file", "sub", "pipe", "link", "dangling"}) {
    // Creation must fail on the name itself, without looking at what kind of entry holds it.
    auto again = dir->createTemp(name, 0600);
    ASSERT_FALSE(again) << name;
    EXPECT_EQ(again.error().kind(), ErrorKind::alreadyExists) << name;
    EXPECT_EQ(again.error().code(), EEXIST) << name;
  }
  EXPECT_EQ(this->get(".tmp-1"), "first second");
  EXPECT_EQ(this->get("file"), "bytes");
  // Had creation gone through the dangling link, its target would exist now.
  EXPECT_EQ(this->get("nowhere"), "<notFound>");
}

TYPED_TEST(FolderHandleTest, RenameReplacesTheTargetWithTheNewFile) {
  this->put("2026-12.md", "old");
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  this->putThrough(*dir, ".tmp-2", "new");
  // The inode is noted before the rename, so that the file under the final name can be recognised
  // as the one written here.
  const auto temp = dir->entryStatus(".tmp-2");
  ASSERT_TRUE(temp);

  ASSERT_TRUE(dir->rename(".tmp-2", "2026-12.md"));
  EXPECT_EQ(this->get("2026-12.md"), "new");
  EXPECT_EQ(this->names(), std::vector<std::string>{"2026-12.md"});
  EXPECT_EQ(dir->entryStatus("2026-12.md")->inode, temp->inode);

  // The temporary name went away with the first rename, so repeating it finds no source. The
  // target must survive that failure.
  auto gone = dir->rename(".tmp-2", "2026-12.md");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::notFound);
  EXPECT_EQ(this->get("2026-12.md"), "new");
  EXPECT_TRUE(dir->sync());
}

TYPED_TEST(FolderHandleTest, UnlinkRemovesAnyNonFolderAndNeverALinksTarget) {
  this->putOneOfEachKind();
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  // The file that "link" points to is still checked below, with its bytes, after the link is gone.
  for (const char* name : {"link", "dangling", "pipe"}) {
    EXPECT_TRUE(dir->unlink(name)) << name;
  }
  EXPECT_EQ(this->names(), (std::vector<std::string>{"file", "sub"}));
  EXPECT_EQ(this->get("file"), "bytes");

  struct Case {
    const char* name;
    ErrorKind kind;
    int code;
  };
  // A folder is refused with EISDIR, which has no kind of its own here and arrives as io.
  for (const Case& c :
       {Case{"sub", ErrorKind::io, EISDIR}, Case{"absent", ErrorKind::notFound, ENOENT}}) {
    auto refused = dir->unlink(c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.name;
    EXPECT_EQ(refused.error().code(), c.code) << c.name;
  }
  ASSERT_TRUE(dir->unlink("file"));
  EXPECT_EQ(this->names(), std::vector<std::string>{"sub"});
}

TYPED_TEST(FolderHandleTest, SameVersionHoldsUntilTheFileIsRewrittenOrReplaced) {
  this->put("month", "one");
  auto dir = this->folder();
  ASSERT_TRUE(dir);
  const auto first = dir->statLeaf("month");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->sameVersion(*dir->statLeaf("month")));
  // The status that comes with a read must be comparable with one from statLeaf, so a caller can
  // read first and check for changes later.
  EXPECT_TRUE(first->sameVersion(dir->readLeaf("month", 100)->status));

  // Rewritten in place, with a different length.
  this->put("month", "one two");
  // The length went from 3 to 7 bytes, so the versions differ even if both writes fall within one
  // tick of the file clock.
  const auto rewritten = dir->statLeaf("month");
  ASSERT_TRUE(rewritten);
  EXPECT_FALSE(first->sameVersion(*rewritten));

  // Renamed over by another file, as a careful replacement does.
  this->putThrough(*dir, ".tmp", "one two");
  ASSERT_TRUE(dir->rename(".tmp", "month"));
  const auto replaced = dir->statLeaf("month");
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(rewritten->sameVersion(*replaced));
  // The new file was created while the old one still existed, so they cannot share an inode
  // number. Content and length are equal, which leaves the size no help in telling them apart.
  EXPECT_NE(rewritten->inode, replaced->inode);
  EXPECT_EQ(rewritten->size, replaced->size);
}

TYPED_TEST(FolderHandleTest, TheHandleKeepsToTheFolderItOpenedWhenThePathMoves) {
  ASSERT_TRUE(this->fs().createDirectory(this->at("store"), 0755));
  this->put("store/kept", "k");
  auto dir = this->folder("store");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(this->fs().rename(this->at("store"), this->at("moved")));
  // A new, empty folder takes over the old path. A handle that looked the path up again at each
  // step would land in this one.
  ASSERT_TRUE(this->fs().createDirectory(this->at("store"), 0755));

  EXPECT_EQ(dir->entryNames(), std::vector<std::string>{"kept"});
  this->putThrough(*dir, "added", "a");
  EXPECT_EQ(this->get("moved/added"), "a");
  // The file went into the moved folder, and the one now at the old path stays empty.
  EXPECT_EQ(this->names("store"), std::vector<std::string>{});
}

TYPED_TEST(FolderHandleTest, AnUnwritableFolderRefusesNewAndRenamedEntries) {
  // Where permission bits are not enforced the steps below would succeed, so there is nothing to
  // test.
  if (!TypeParam::permissionsEnforced()) GTEST_SKIP() << "root ignores permission bits";
  ASSERT_TRUE(this->fs().createDirectory(this->at("locked"), 0755));
  this->put("locked/a", "A");
  auto dir = this->folder("locked");
  ASSERT_TRUE(dir);
  // The entry and the handle are made while the folder is still writable. Locking it afterwards
  // shows that permission is checked at each step, not just at opening.
  ASSERT_TRUE(this->fs().setMode(this->at("locked"), 0555));
  // Turns a result into text, so a step that wrongly succeeds shows as "done" in the failure
  // message.
  const auto refusal = [](const auto& result) {
    return result ? std::string("done") : std::string(kindName(result.error().kind()));
  };
  EXPECT_EQ(refusal(dir->createTemp("b", 0600)), "permission");
  EXPECT_EQ(refusal(dir->rename("a", "c")), "permission");
  EXPECT_EQ(refusal(dir->unlink("a")), "permission");
  // Removing entries needs write permission on their folder, so the mode is put back before the
  // test ends.
  ASSERT_TRUE(this->fs().setMode(this->at("locked"), 0755));
  EXPECT_EQ(this->names("locked"), std::vector<std::string>{"a"});
}

// What only the in-memory one promises: a rewrite is told apart even while
// the clock stands still, and a wrapper hands out the handle of what it wraps.
TEST(MemFolderHandleTest, ASameSizeRewriteAtTheSameMomentIsAnotherVersion) {
  testing::MemEnv env;
  // The file is written through the wrapped file system and looked at through the wrapper, so both
  // have to reach the same folder.
  FileSystemWrapper wrapped(env.fs);
  auto file = env.fs.open("/work/month", {.write = true, .create = true});
  ASSERT_TRUE(file && (*file)->write("aaa"));
  auto dir = wrapped.openFolder("/work");
  ASSERT_TRUE(dir) << dir.error().toString();
  const auto first = (*dir)->statLeaf("month");
  ASSERT_TRUE(first);

  // Overwrites three bytes with three others through the handle that is still open. Size, file and
  // time all stay the same, so sameVersion has to rely on something more than these.
  ASSERT_TRUE((*file)->writeAt(0, "bbb"));
  const auto second = (*dir)->statLeaf("month");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, first->size);
  EXPECT_EQ(second->modifiedSec, first->modifiedSec);
  EXPECT_FALSE(first->sameVersion(*second));
  EXPECT_EQ((*dir)->readLeaf("month", 10)->bytes, "bbb");
}

}  // namespace
}  // namespace klovi::platform
