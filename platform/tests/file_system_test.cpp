// One suite over both FileSystem implementations: whatever a caller can
// observe must be the same on disk and in memory.
#include "klovi/platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "klovi/testing/temp_dir.h"
#include "support/fs_envs.h"

namespace klovi::platform {
namespace {

using testing::FsEnvNames;
using testing::FsEnvs;
using testing::FsTest;

// Holds nothing of its own: it gives the suite its name, and each test below runs once for every
// environment listed in FsEnvs.
template <typename Env>
class FileSystemTest : public FsTest<Env> {};
TYPED_TEST_SUITE(FileSystemTest, FsEnvs, FsEnvNames);

// noFollow refuses a link only as the last part of a path, and nonBlocking keeps the open from
// hanging if the path turns out to be a FIFO.
constexpr OpenOptions kReadNoFollow{.read = true, .noFollow = true, .nonBlocking = true};

TYPED_TEST(FileSystemTest, MissingPathIsNotFoundWithEnoent) {
  auto file = this->fs().open(this->at("absent"), {.read = true});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), ErrorKind::notFound);
  EXPECT_EQ(file.error().code(), ENOENT);
  EXPECT_EQ(file.error().path(), this->at("absent"));

  // A missing folder in the middle of a path counts as missing too, not as something that is no
  // folder.
  auto status = this->fs().stat(this->at("absent/deeper"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), ENOENT);
}

TYPED_TEST(FileSystemTest, NoFollowRefusesSymlinkWithEloopAndCreatesNothing) {
  this->put("target", "secret");
  ASSERT_TRUE(this->fs().createDirectory(this->at("dir"), 0755));
  ASSERT_TRUE(this->fs().symlink(this->at("target"), this->at("to-file")));
  ASSERT_TRUE(this->fs().symlink(this->at("dir"), this->at("to-dir")));
  ASSERT_TRUE(this->fs().symlink(this->at("nowhere"), this->at("dangling")));

  const OpenOptions kAppendCreate{
      .write = true, .append = true, .create = true, .noFollow = true, .nonBlocking = true};
  // Three links under two sets of options make six opens. The link to a folder must fail for being
  // a link, not with EISDIR, and the dangling one must fail even when the open may create.
  for (const char* link : {"to-file", "to-dir", "dangling"}) {
    for (const OpenOptions& options : {kReadNoFollow, kAppendCreate}) {
      auto file = this->fs().open(this->at(link), options);
      ASSERT_FALSE(file) << link;
      EXPECT_EQ(file.error().code(), ELOOP) << link;
      EXPECT_EQ(file.error().kind(), ErrorKind::io) << link;
    }
  }
  EXPECT_EQ(this->get("target"), "secret");
  // If the create had gone through the dangling link, a file would now exist at its target.
  EXPECT_EQ(this->fs().lstat(this->at("nowhere")).error().kind(), ErrorKind::notFound);
}

TYPED_TEST(FileSystemTest, SymlinksInTheMiddleOfAPathAreFollowed) {
  ASSERT_TRUE(this->fs().createDirectories(this->at("real/inner"), 0755));
  this->put("real/inner/note.md", "hello");
  // A relative target counts from the folder that holds the link, so this resolves whatever the
  // current directory is.
  ASSERT_TRUE(this->fs().symlink("real", this->at("alias")));  // relative target

  // noFollow concerns note.md alone; alias, earlier in the path, is followed as usual.
  auto file = this->fs().open(this->at("alias/inner/note.md"), kReadNoFollow);
  ASSERT_TRUE(file) << file.error().toString();
  EXPECT_EQ(*(*file)->readAll(100), "hello");
  auto real = this->fs().realPath(this->at("alias/inner/../inner/note.md"));
  ASSERT_TRUE(real);
  // Both sides are resolved, since the root of the environment may itself be reached through a
  // link.
  EXPECT_EQ(*real, *this->fs().realPath(this->at("real/inner/note.md")));
}

TYPED_TEST(FileSystemTest, SymlinkLoopEndsInEloop) {
  ASSERT_TRUE(this->fs().symlink(this->at("b"), this->at("a")));
  ASSERT_TRUE(this->fs().symlink(this->at("a"), this->at("b")));
  auto status = this->fs().stat(this->at("a"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), ELOOP);
  // lstat looks at the link itself and so never enters the loop.
  EXPECT_TRUE(this->fs().lstat(this->at("a"))->isSymlink());
}

TYPED_TEST(FileSystemTest, ExclusiveCreateRefusesAnyExistingName) {
  this->put("taken", "old");
  ASSERT_TRUE(this->fs().symlink(this->at("nowhere"), this->at("dangling")));
  // noFollow is not set, yet the dangling link must still be refused: an exclusive create takes
  // any existing name as taken, whatever it leads to.
  const OpenOptions kExclusive{.write = true, .create = true, .exclusive = true};
  for (const char* name : {"taken", "dangling"}) {
    auto file = this->fs().open(this->at(name), kExclusive);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error().kind(), ErrorKind::alreadyExists) << name;
    EXPECT_EQ(file.error().code(), EEXIST) << name;
  }
  EXPECT_EQ(this->get("taken"), "old");
  EXPECT_EQ(this->fs().lstat(this->at("nowhere")).error().code(), ENOENT);

  auto fresh = this->fs().open(this->at("fresh"), kExclusive);
  ASSERT_TRUE(fresh);
  auto status = (*fresh)->stat();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->isRegular());
  // The options name no mode, so this is the default: readable and writable by the owner alone.
  EXPECT_EQ(status->mode, 0600u);
  EXPECT_EQ(status->size, 0u);
}

TYPED_TEST(FileSystemTest, AppendWritesAtTheEndForEveryHandle) {
  const OpenOptions kAppend{.write = true, .append = true, .create = true, .noFollow = true};
  auto first = this->fs().open(this->at("ledger"), kAppend);
  auto second = this->fs().open(this->at("ledger"), kAppend);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->write("one\n"));
  ASSERT_TRUE((*second)->write("two\n"));
  // The first handle last wrote up to offset 4, where "two\n" now stands. Only because append
  // looks up the end for each write does "three\n" land behind it: 4 + 4 + 6 = 14 bytes.
  ASSERT_TRUE((*first)->write("three\n"));
  EXPECT_EQ(this->get("ledger"), "one\ntwo\nthree\n");
  EXPECT_EQ((*second)->stat()->size, 14u);
}

TYPED_TEST(FileSystemTest, ReadsHonourCapAndOffsetWithoutMovingPosition) {
  auto file = this->fs().open(this->at("data"), {.read = true, .write = true, .create = true});
  ASSERT_TRUE(file);
  File& f = **file;
  ASSERT_TRUE(f.write("0123456789"));
  // The write left the position at 10, yet a whole read starts at the beginning; its argument is a
  // cap, not a demand.
  EXPECT_EQ(*f.readAll(4), "0123");
  EXPECT_EQ(*f.readAll(100), "0123456789");
  EXPECT_EQ(*f.readAt(9, 1), "9");
  EXPECT_EQ(*f.readAt(8, 5), "89");
  // At or past the end a positioned read gives an empty string, not an error.
  EXPECT_EQ(*f.readAt(10, 5), "");
  EXPECT_EQ(*f.readAt(50, 5), "");
  ASSERT_TRUE(f.write("AB"));  // the reads left the position at the end
  EXPECT_EQ(*f.readAll(100), "0123456789AB");
  ASSERT_TRUE(f.truncate(3));
  EXPECT_EQ(*f.readAll(100), "012");
  EXPECT_EQ(f.stat()->size, 3u);
}

TYPED_TEST(FileSystemTest, PositionedReadsTakeExactlyWhatWasAskedForWithinTheFile) {
  std::string data;
  // The letters run on from a to z, so bytes taken from a wrong offset show up as different text.
  for (int i = 0; i < 200; ++i) data += static_cast<char>('a' + i % 26);
  this->put("data", data);
  auto file = this->fs().open(this->at("data"), {.read = true});
  ASSERT_TRUE(file);
  // The expected length is what the file can give: 20 bytes from offset 190 are cut to 10, and
  // 4096 from the start to 200.
  const struct {
    std::uint64_t offset;
    std::size_t length;
    std::size_t expected;
  } cases[] = {
      {0, 15, 15}, {0, 16, 16},   {3, 20, 20},   {0, 29, 29},   {0, 30, 30},
      {0, 31, 31}, {7, 100, 100}, {190, 20, 10}, {0, 200, 200}, {0, 4096, 200},
  };
  for (const auto& c : cases) {
    auto got = (*file)->readAt(c.offset, c.length);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data.substr(c.offset, c.expected)) << c.offset << "+" << c.length;
    // Read in place: the same bytes, nothing written past them.
    std::string into(c.length + 1, '#');
    // The span leaves out the last byte of the buffer, which stands guard behind it.
    auto count = (*file)->readAtInto(c.offset, std::span<char>(into.data(), c.length));
    ASSERT_TRUE(count);
    EXPECT_EQ(into.substr(0, *count), data.substr(c.offset, c.expected))
        << c.offset << "+" << c.length;
    // For 20 bytes at offset 190 the count is 10, so the other 11 of the 21 characters must still
    // be '#'.
    EXPECT_EQ(into.substr(*count), std::string(c.length + 1 - *count, '#'));
    // The same lengths as caps of a whole read and of a stream read.
    auto whole = (*file)->readAll(c.length);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, data.substr(0, std::min<std::size_t>(c.length, data.size()))) << c.length;
    // A stream read starts at the handle's position and moves it, so each case needs a new handle
    // to start from zero.
    auto stream = this->fs().open(this->at("data"), {.read = true});
    ASSERT_TRUE(stream);
    auto streamed = (*stream)->read(c.length);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, data.substr(0, std::min<std::size_t>(c.length, data.size()))) << c.length;
  }
}

// Past the size a whole read takes in one pass, and past a file's size
// when it grew after it was opened.
TYPED_TEST(FileSystemTest, WholeReadsOfLargeAndGrowingFilesTakeEveryByte) {
  std::string data;
  // A run of 23 letters does not divide a block size that is a power of two, so blocks dropped,
  // doubled or swapped change the text.
  for (int i = 0; i < 200'000; ++i) data += static_cast<char>('a' + i % 23);
  this->put("large", data);
  auto file = this->fs().open(this->at("large"), {.read = true, .write = true});
  ASSERT_TRUE(file);
  EXPECT_EQ(*(*file)->readAll(1 << 20), data);
  // A cap inside the file has to cut exactly there, also when it falls in the middle of a pass.
  EXPECT_EQ(*(*file)->readAll(70'000), data.substr(0, 70'000));
  // The file grows to 300,000 bytes behind the open handle; a read that trusted the size seen at
  // opening would stop at 200,000.
  ASSERT_TRUE((*file)->writeAt(data.size(), std::string(100'000, 'z')));
  EXPECT_EQ(*(*file)->readAll(1 << 20), data + std::string(100'000, 'z'));
}

TYPED_TEST(FileSystemTest, PositionedReadsReportWhatTheFileRefuses) {
  this->put("data", "0123456789");
  // The open succeeds and the read is what fails: EBADF says that the handle does not allow
  // reading.
  auto writeOnly = this->fs().open(this->at("data"), {.write = true});
  ASSERT_TRUE(writeOnly);
  auto refused = (*writeOnly)->readAt(2, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), EBADF);
  ASSERT_TRUE(this->fs().createDirectory(this->at("folder"), 0755));
  // A folder can be opened for reading as well, so it is the read that must say EISDIR.
  auto folder = this->fs().open(this->at("folder"), {.read = true});
  ASSERT_TRUE(folder);
  auto notAFile = (*folder)->readAt(0, 4);
  ASSERT_FALSE(notAFile);
  EXPECT_EQ(notAFile.error().code(), EISDIR);
}

TYPED_TEST(FileSystemTest, StreamReadsTakeBytesAtThePositionAndMoveIt) {
  this->put("data", "0123456789");
  auto file = this->fs().open(this->at("data"), {.read = true});
  ASSERT_TRUE(file);
  File& f = **file;
  // The ten bytes come as 4, 4 and 2, and after that an empty string marks the end.
  EXPECT_EQ(*f.read(4), "0123");
  EXPECT_EQ(*f.read(4), "4567");
  ASSERT_TRUE(f.setNonBlocking(true));  // a regular file never waits either way
  EXPECT_EQ(*f.read(4), "89");
  EXPECT_EQ(*f.read(4), "");
  ASSERT_TRUE(f.setNonBlocking(false));
  // After the positioned read the stream is still at its end, which the empty read below confirms.
  EXPECT_EQ(*f.readAt(0, 2), "01");  // positioned reads leave the position alone
  EXPECT_EQ(*f.read(4), "");

  auto writeOnly = this->fs().open(this->at("data"), {.write = true});
  ASSERT_TRUE(writeOnly);
  auto refused = (*writeOnly)->read(4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), EBADF);
  ASSERT_TRUE(this->fs().createDirectory(this->at("folder"), 0755));
  auto folder = this->fs().open(this->at("folder"), {.read = true});
  ASSERT_TRUE(folder);
  EXPECT_EQ((*folder)->read(4).error().code(), EISDIR);
}

TYPED_TEST(FileSystemTest, PositionedWritesReplaceInPlaceWithoutMovingPosition) {
  auto file = this->fs().open(this->at("record"), {.write = true, .create = true});
  ASSERT_TRUE(file);
  File& f = **file;
  ASSERT_TRUE(f.writeAt(0, "level 0.5\n"));
  // Both texts are 10 bytes long, so the second covers the first completely; a shorter one would
  // leave the old tail.
  ASSERT_TRUE(f.writeAt(0, "level 0.9\n"));
  EXPECT_EQ(this->get("record"), "level 0.9\n");
  ASSERT_TRUE(f.writeAt(12, "!"));  // past the end: the hole reads as zeros
  // Ten bytes, two zeros at offsets 10 and 11, then the mark make 13. The length is given because
  // the literal would otherwise end at its first zero.
  EXPECT_EQ(this->get("record"), std::string("level 0.9\n\0\0!", 13));
  // All writes so far named their offset, so the position is still 0 and these two bytes replace
  // "le".
  ASSERT_TRUE(f.write("AB"));  // the file position never moved
  EXPECT_EQ(this->get("record").substr(0, 3), "ABv");

  ASSERT_TRUE(this->fs().createFifo(this->at("pipe")));
  // The read end comes first: opening a FIFO for writing without blocking fails while nobody reads
  // it.
  auto readEnd = this->fs().open(this->at("pipe"), {.read = true, .nonBlocking = true});
  ASSERT_TRUE(readEnd);
  auto writeEnd = this->fs().open(this->at("pipe"), {.write = true, .nonBlocking = true});
  ASSERT_TRUE(writeEnd);
  // A pipe has no offsets, so a positioned write is refused instead of being sent as a plain one.
  auto onPipe = (*writeEnd)->writeAt(0, "x");
  ASSERT_FALSE(onPipe);
  EXPECT_EQ(onPipe.error().code(), ESPIPE);
}

TYPED_TEST(FileSystemTest, TruncateThroughAnAppendHandleMovesTheEndForEveryWriter) {
  // What a ledger writer does to a torn tail: cut it, then append.
  const OpenOptions kAppend{.read = true, .append = true, .create = true, .noFollow = true};
  auto cutter = this->fs().open(this->at("ledger"), kAppend);
  auto other = this->fs().open(this->at("ledger"), kAppend);
  ASSERT_TRUE(cutter && other);
  ASSERT_TRUE((*cutter)->write("one\ntw"));
  // Six bytes are cut to four, which drops the torn "tw" and keeps the whole line "one\n".
  ASSERT_TRUE((*cutter)->truncate(4));
  ASSERT_TRUE((*cutter)->write("two\n"));
  // This handle was opened before the cut and must still write at the present end, not at one it
  // remembers.
  ASSERT_TRUE((*other)->write("three\n"));
  EXPECT_EQ(this->get("ledger"), "one\ntwo\nthree\n");

  ASSERT_TRUE((*other)->truncate(16));  // growing fills with zero bytes
  EXPECT_EQ(this->get("ledger"), std::string("one\ntwo\nthree\n\0\0", 16));

  auto reading = this->fs().open(this->at("ledger"), kReadNoFollow);
  ASSERT_TRUE(reading);
  // A handle open only for reading gets EINVAL here, unlike a refused read, which gives EBADF; the
  // size must stay 16.
  auto refused = (*reading)->truncate(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), EINVAL);
  EXPECT_EQ((*reading)->stat()->size, 16u);
}

TYPED_TEST(FileSystemTest, TruncateOptionEmptiesAnExistingFile) {
  this->put("doc", "long old content");
  // Without the truncate option the three new bytes would leave "g old content" behind them.
  auto file = this->fs().open(this->at("doc"), {.write = true, .truncate = true});
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write("new"));
  EXPECT_EQ(this->get("doc"), "new");
}

TYPED_TEST(FileSystemTest, FolderOpensReadOnlyButNotForWriting) {
  ASSERT_TRUE(this->fs().createDirectory(this->at("dir"), 0755));
  auto reading = this->fs().open(this->at("dir"), kReadNoFollow);
  ASSERT_TRUE(reading);
  EXPECT_TRUE((*reading)->stat()->isDirectory());
  auto writing = this->fs().open(this->at("dir"), {.write = true, .append = true});
  ASSERT_FALSE(writing);
  EXPECT_EQ(writing.error().code(), EISDIR);
  // Asking to create is refused with EISDIR even for reading, although the plain read-only open
  // above succeeds.
  auto creating = this->fs().open(this->at("dir"), {.read = true, .create = true});
  ASSERT_FALSE(creating);
  EXPECT_EQ(creating.error().code(), EISDIR);
  // The helper takes regular files only, so it names the wrong type instead of passing on the
  // EISDIR of a read.
  EXPECT_EQ(readFile(this->fs(), this->at("dir")).error().kind(), ErrorKind::notRegular);
}

TYPED_TEST(FileSystemTest, NonBlockingOpenOfFifoReturnsAtOnce) {
  ASSERT_TRUE(this->fs().createFifo(this->at("pipe"), 0600));
  // Without a writer a blocking open would hang here; the test would time out.
  auto file = this->fs().open(
      this->at("pipe"), {.read = true, .create = true, .noFollow = true, .nonBlocking = true});
  ASSERT_TRUE(file) << file.error().toString();
  auto status = (*file)->stat();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->type, FileType::fifo);
  EXPECT_FALSE(status->isRegular());
  // The helper must refuse here, as reading a FIFO until its end could wait for a writer that
  // never comes.
  EXPECT_EQ(readFile(this->fs(), this->at("pipe")).error().kind(), ErrorKind::notRegular);
  // Writing without blocking needs a reader at the other end.
  const OpenOptions kWriter{.write = true, .nonBlocking = true};
  // This works only because file still holds the read end; the reset below closes it, and the same
  // open then fails with ENXIO.
  EXPECT_TRUE(this->fs().open(this->at("pipe"), kWriter));
  file->reset();
  auto writer = this->fs().open(this->at("pipe"), kWriter);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().code(), ENXIO);
}

// Only the disk has a writer process at the other end of a FIFO.
TEST(PosixFifoTest, ReadsWaitOrRefuseAsTheFileSaysAndEndWithTheLastWriter) {
  klovi::testing::TempDir dir;
  FileSystem& fs = FileSystem::posix();
  ASSERT_TRUE(fs.createFifo(dir / "pipe", 0600));
  // The reader opens first and without blocking; the writer's blocking open then finds it and
  // returns at once, so one thread can do both.
  auto reader = fs.open(dir / "pipe", {.read = true, .nonBlocking = true});
  ASSERT_TRUE(reader);
  auto writer = fs.open(dir / "pipe", {.write = true});
  ASSERT_TRUE(writer);
  // A writer is present but has sent nothing, so the answer is wouldBlock; with no writer it would
  // be the empty string that marks the end.
  auto empty = (*reader)->read(16);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ErrorKind::wouldBlock);

  // From here a read may wait, so the data is written first and the writer closed before the last
  // read; otherwise this single thread would hang.
  ASSERT_TRUE((*reader)->setNonBlocking(false));
  ASSERT_TRUE((*writer)->write("go\n"));
  EXPECT_EQ(*(*reader)->read(16), "go\n");
  writer->reset();
  EXPECT_EQ(*(*reader)->read(16), "");  // no writer left: end of file
}

TYPED_TEST(FileSystemTest, HardLinkSharesContentAndNeverReplaces) {
  this->put("temp", "note body");
  this->put("existing", "keep me");
  ASSERT_TRUE(this->fs().symlink(this->at("nowhere"), this->at("dangling")));

  ASSERT_TRUE(this->fs().link(this->at("temp"), this->at("final")));
  auto a = this->fs().stat(this->at("temp"));
  auto b = this->fs().stat(this->at("final"));
  ASSERT_TRUE(a && b);
  // An inode number is unique only within its device, so both must match to prove that the names
  // share one file.
  EXPECT_EQ(a->inode, b->inode);
  EXPECT_EQ(a->device, b->device);
  EXPECT_EQ(b->linkCount, 2u);

  // Any existing name is refused: a different file, a link that leads nowhere, and even a name
  // this file already has.
  for (const char* name : {"existing", "dangling", "final"}) {
    auto linked = this->fs().link(this->at("temp"), this->at(name));
    ASSERT_FALSE(linked) << name;
    EXPECT_EQ(linked.error().kind(), ErrorKind::alreadyExists) << name;
    EXPECT_EQ(linked.error().code(), EEXIST) << name;
  }
  EXPECT_EQ(this->get("existing"), "keep me");

  // Removing one name takes the count from 2 to 1, and the content lives on under the other.
  ASSERT_TRUE(this->fs().unlink(this->at("temp")));
  EXPECT_EQ(this->get("final"), "note body");
  EXPECT_EQ(this->fs().stat(this->at("final"))->linkCount, 1u);
}

TYPED_TEST(FileSystemTest, RenameReplacesButRenameNoReplaceRefuses) {
  this->put("a", "A");
  this->put("b", "B");
  // The refusal must leave both files as they were, which the two reads below confirm.
  auto refused = this->fs().renameNoReplace(this->at("a"), this->at("b"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::alreadyExists);
  EXPECT_EQ(refused.error().code(), EEXIST);
  EXPECT_EQ(this->get("a"), "A");
  EXPECT_EQ(this->get("b"), "B");

  ASSERT_TRUE(this->fs().renameNoReplace(this->at("a"), this->at("c")));
  EXPECT_EQ(this->names(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(this->get("c"), "A");

  // A plain rename takes the place of b: the content that began as a has moved through c and is
  // all that remains.
  ASSERT_TRUE(this->fs().rename(this->at("c"), this->at("b")));
  EXPECT_EQ(this->names(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(this->get("b"), "A");

  EXPECT_EQ(this->fs().rename(this->at("gone"), this->at("x")).error().code(), ENOENT);
}

TYPED_TEST(FileSystemTest, ReplaceEndsAsRenameWouldWhateverTheTargetIs) {
  this->put("new", "N");
  this->put("old", "O");
  // The second name shows what is replaced: the name "old" must point to the new file, while the
  // old content stays under "old-too". Writing over the content in place would change both.
  ASSERT_TRUE(this->fs().link(this->at("old"), this->at("old-too")));
  ASSERT_TRUE(this->fs().replace(this->at("new"), this->at("old")));
  EXPECT_EQ(this->names(), (std::vector<std::string>{"old", "old-too"}));
  EXPECT_EQ(this->get("old"), "N");
  EXPECT_EQ(this->get("old-too"), "O") << "the replaced file keeps its other name";
  EXPECT_EQ(this->fs().stat(this->at("old-too"))->linkCount, 1u);

  this->put("fresh", "F");
  ASSERT_TRUE(this->fs().replace(this->at("fresh"), this->at("unused")));
  EXPECT_EQ(this->get("unused"), "F");

  // A link is itself replaced, never its target.
  this->put("through", "T");
  ASSERT_TRUE(this->fs().symlink(this->at("old"), this->at("link")));
  ASSERT_TRUE(this->fs().replace(this->at("through"), this->at("link")));
  EXPECT_TRUE(this->fs().lstat(this->at("link"))->isRegular());
  EXPECT_EQ(this->get("link"), "T");
  EXPECT_EQ(this->get("old"), "N");

  ASSERT_TRUE(this->fs().createDirectory(this->at("folder"), 0755));
  // A folder and a file cannot take each other's place: the error names what the target is, EISDIR
  // for a folder and ENOTDIR when a folder would need one there.
  EXPECT_EQ(this->fs().replace(this->at("old"), this->at("folder")).error().code(), EISDIR);
  EXPECT_EQ(this->fs().replace(this->at("folder"), this->at("old")).error().code(), ENOTDIR);
  EXPECT_EQ(this->fs().replace(this->at("gone"), this->at("old")).error().code(), ENOENT);
  // None of the three failed calls may have added, removed or emptied an entry.
  EXPECT_EQ(this->names(),
            (std::vector<std::string>{"folder", "link", "old", "old-too", "unused"}));
  EXPECT_EQ(this->get("old"), "N");
}

TYPED_TEST(FileSystemTest, RenameMovesFoldersAndRefusesToReplaceAFullOne) {
  ASSERT_TRUE(this->fs().createDirectories(this->at("from/sub"), 0755));
  this->put("from/sub/x", "x");
  ASSERT_TRUE(this->fs().createDirectories(this->at("full/y"), 0755));
  // Renaming onto a folder works only if that folder is empty, and full contains y.
  EXPECT_EQ(this->fs().rename(this->at("from"), this->at("full")).error().code(), ENOTEMPTY);
  // A folder cannot move into its own subtree, which would cut it off from the root.
  EXPECT_EQ(this->fs().rename(this->at("from"), this->at("from/sub/inside")).error().code(),
            EINVAL);
  ASSERT_TRUE(this->fs().rename(this->at("from"), this->at("moved")));
  EXPECT_EQ(this->get("moved/sub/x"), "x");
}

TYPED_TEST(FileSystemTest, MisfitRenamesAndLinksGiveTheKernelsErrno) {
  ASSERT_TRUE(this->fs().createDirectories(this->at("dir/sub"), 0755));
  ASSERT_TRUE(this->fs().createDirectory(this->at("empty"), 0755));
  this->put("file", "f");
  this->put("dir/sub/x", "x");
  struct Case {
    const char* what;
    std::expected<void, Error> result;
    int err;
  };
  // The calls run while this array is being filled, in the order written; the loop only looks at
  // their results. As each one fails, no case disturbs the next.
  Case cases[] = {
      {"file over folder", this->fs().rename(this->at("file"), this->at("empty")), EISDIR},
      {"folder over file", this->fs().rename(this->at("empty"), this->at("file")), ENOTDIR},
      {"link a folder", this->fs().link(this->at("dir"), this->at("dir2")), EPERM},
      {"link a missing file", this->fs().link(this->at("none"), this->at("n2")), ENOENT},
      {"link into a missing folder", this->fs().link(this->at("file"), this->at("no/f")), ENOENT},
      {"through a file", this->fs().createDirectory(this->at("file/sub"), 0755), ENOTDIR},
      {"rmdir a missing folder", this->fs().removeDirectory(this->at("none")), ENOENT},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().code(), c.err) << c.what;
  }
  // An allowed move after the failed ones shows that the folder was left whole: it arrives in
  // dir/sub as x2.
  ASSERT_TRUE(this->fs().rename(this->at("empty"), this->at("dir/sub/x2")));
  EXPECT_EQ(this->names("dir/sub"), (std::vector<std::string>{"x", "x2"}));
  EXPECT_EQ(this->get("file"), "f");
}

TYPED_TEST(FileSystemTest, UnlinkRemovesTheLinkNotItsTarget) {
  this->put("target", "stays");
  ASSERT_TRUE(this->fs().symlink(this->at("target"), this->at("link")));
  ASSERT_TRUE(this->fs().unlink(this->at("link")));
  EXPECT_EQ(this->get("target"), "stays");
  EXPECT_EQ(this->fs().unlink(this->at("link")).error().kind(), ErrorKind::notFound);

  ASSERT_TRUE(this->fs().createDirectory(this->at("dir"), 0755));
  // A folder needs removeDirectory; the errno is the one Linux gives, EISDIR.
  EXPECT_EQ(this->fs().unlink(this->at("dir")).error().code(), EISDIR);
  this->put("dir/f", "");
  auto notEmpty = this->fs().removeDirectory(this->at("dir"));
  // A folder that is not empty shares its kind with a name already taken, so the number is checked
  // to tell the two apart.
  EXPECT_EQ(notEmpty.error().kind(), ErrorKind::alreadyExists);
  EXPECT_EQ(notEmpty.error().code(), ENOTEMPTY);
  EXPECT_EQ(this->fs().removeDirectory(this->at("dir/f")).error().code(), ENOTDIR);
  ASSERT_TRUE(this->fs().unlink(this->at("dir/f")));
  ASSERT_TRUE(this->fs().removeDirectory(this->at("dir")));
  EXPECT_EQ(this->names(), (std::vector<std::string>{"target"}));
}

TYPED_TEST(FileSystemTest, CreateDirectoriesMakesTheWholeChainOnce) {
  ASSERT_TRUE(this->fs().createDirectories(this->at("a/b/c"), 0700));
  EXPECT_TRUE(this->fs().stat(this->at("a/b/c"))->isDirectory());
  // The mode goes to the folders made on the way as well, not just to the last one.
  EXPECT_EQ(this->fs().stat(this->at("a/b"))->mode, 0700u);
  ASSERT_TRUE(this->fs().createDirectories(this->at("a/b/c"), 0700));  // already there
  // A slash at the end adds no further folder, so this finds the chain complete and succeeds
  // again.
  ASSERT_TRUE(this->fs().createDirectories(this->at("a/b/c/"), 0700));
  ASSERT_TRUE(this->fs().symlink(this->at("a/b"), this->at("ab")));
  ASSERT_TRUE(this->fs().createDirectories(this->at("ab/c/d"), 0700));  // through a link
  EXPECT_TRUE(this->fs().stat(this->at("a/b/c/d"))->isDirectory());

  this->put("file", "");
  // A file as the last part is a name already taken, EEXIST; a file further up, as in the next
  // call, is a part that is no folder.
  auto onFile = this->fs().createDirectories(this->at("file"), 0700);
  ASSERT_FALSE(onFile);
  EXPECT_EQ(onFile.error().code(), EEXIST);
  auto underFile = this->fs().createDirectories(this->at("file/x/y"), 0700);
  ASSERT_FALSE(underFile);
  EXPECT_EQ(underFile.error().kind(), ErrorKind::notDirectory);
  // The single-folder call is stricter than the chain: an existing folder is an error here.
  EXPECT_EQ(this->fs().createDirectory(this->at("a"), 0700).error().kind(),
            ErrorKind::alreadyExists);
}

TYPED_TEST(FileSystemTest, ListingGivesSortedNamesWithTheirOwnTypes) {
  this->put("b.json", "{}");
  this->put(".hidden", "");
  ASSERT_TRUE(this->fs().createDirectory(this->at("a.json"), 0755));
  ASSERT_TRUE(this->fs().symlink(this->at("b.json"), this->at("c.json")));
  ASSERT_TRUE(this->fs().createFifo(this->at("d"), 0600));
  auto entries = this->fs().listDirectory(this->env_.root());
  ASSERT_TRUE(entries);
  // The entries were made in another order and must come back sorted, with the dot before the
  // letters. The link is listed as a link, not as the regular file it leads to.
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{".hidden", FileType::regular},
                                             {"a.json", FileType::directory},
                                             {"b.json", FileType::regular},
                                             {"c.json", FileType::symlink},
                                             {"d", FileType::fifo}}));
  EXPECT_EQ(this->fs().listDirectory(this->at("none")).error().kind(), ErrorKind::notFound);
  EXPECT_EQ(this->fs().listDirectory(this->at("b.json")).error().kind(), ErrorKind::notDirectory);
}

TYPED_TEST(FileSystemTest, StatusNamesTheOwnerAndABirthNoLaterThanTheLastChange) {
  this->put("file", "12345");
  auto opened = this->fs().open(this->at("file"), {.read = true});
  ASSERT_TRUE(opened);
  // The same facts are asked for in three ways, by path, by path without following links, and
  // through the open handle.
  for (auto status :
       {this->fs().stat(this->at("file")), this->fs().lstat(this->at("file")), (*opened)->stat()}) {
    ASSERT_TRUE(status);
    EXPECT_EQ(status->owner, ::getuid());
    // A file system without birth times says none rather than a guess.
    if (status->created) {
      EXPECT_LE(*status->created, status->modified);
    }
  }
  // Only the environment that is not on a real disk has a birth time known in advance.
  if (!TypeParam::kReal) {
    EXPECT_EQ(this->fs().stat(this->at("file"))->created,
              std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  }
}

TYPED_TEST(FileSystemTest, StatFollowsLinksAndLstatDoesNot) {
  this->put("file", "12345");
  ASSERT_TRUE(this->fs().symlink(this->at("file"), this->at("link")));
  ASSERT_TRUE(this->fs().symlink(this->at("nowhere"), this->at("dangling")));
  auto viaLink = this->fs().stat(this->at("link"));
  ASSERT_TRUE(viaLink);
  EXPECT_TRUE(viaLink->isRegular());
  // Five bytes is the size of the target's content, so the link was followed.
  EXPECT_EQ(viaLink->size, 5u);
  EXPECT_TRUE(this->fs().lstat(this->at("link"))->isSymlink());
  EXPECT_EQ(this->fs().stat(this->at("dangling")).error().kind(), ErrorKind::notFound);
  // A slash at the end asks for a folder, so an existing file gives ENOTDIR.
  EXPECT_EQ(this->fs().stat(this->at("file/")).error().code(), ENOTDIR);
}

TYPED_TEST(FileSystemTest, ModeAndModificationTimeCanBeSetAndRead) {
  this->put("file", "x");
  ASSERT_TRUE(this->fs().setMode(this->at("file"), 0640));
  // The 250 microseconds show that times are kept finer than whole seconds.
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000)) +
              std::chrono::microseconds(250);
  ASSERT_TRUE(this->fs().setModified(this->at("file"), when));
  auto status = this->fs().stat(this->at("file"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mode, 0640u);
  EXPECT_EQ(status->modified, when);
  EXPECT_EQ(this->fs().setMode(this->at("none"), 0600).error().kind(), ErrorKind::notFound);
}

TYPED_TEST(FileSystemTest, RealPathIsAbsoluteAndNeedsAnExistingPath) {
  ASSERT_TRUE(this->fs().createDirectories(this->at("x/y"), 0755));
  auto root = this->fs().realPath(this->env_.root());
  ASSERT_TRUE(root);
  // The single dot, the step up and the doubled slash all drop out and leave x/y. The expected
  // value starts from the resolved root, as the root itself may lie behind a link.
  EXPECT_EQ(*this->fs().realPath(this->at("x/./y/..//y")), *root + "/x/y");
  EXPECT_EQ(this->fs().realPath(this->at("x/missing")).error().kind(), ErrorKind::notFound);
  auto cwd = this->fs().currentDirectory();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->front(), '/');
}

TYPED_TEST(FileSystemTest, AccessChecksFollowLinksAndNameWhatIsRefused) {
  this->put("file", "x");
  ASSERT_TRUE(this->fs().setMode(this->at("file"), 0600));
  ASSERT_TRUE(this->fs().createDirectory(this->at("dir"), 0755));
  ASSERT_TRUE(this->fs().symlink(this->at("file"), this->at("link")));
  ASSERT_TRUE(this->fs().symlink(this->at("gone"), this->at("dangling")));
  // Asking for no right at all checks only that the path exists.
  EXPECT_TRUE(this->fs().checkAccess(this->at("file"), {}));
  EXPECT_TRUE(this->fs().checkAccess(this->at("link"), {.read = true, .write = true}));
  EXPECT_TRUE(this->fs().checkAccess(this->at("dir"), {.write = true, .execute = true}));
  EXPECT_EQ(this->fs().checkAccess(this->at("missing"), {}).error().kind(), ErrorKind::notFound);
  // The link itself exists, but the check follows it and reports the missing target.
  EXPECT_EQ(this->fs().checkAccess(this->at("dangling"), {}).error().kind(), ErrorKind::notFound);
  // No execute bit at all refuses everyone, root included.
  EXPECT_EQ(this->fs().checkAccess(this->at("link"), {.execute = true}).error().code(), EACCES);
  ASSERT_TRUE(this->fs().setMode(this->at("file"), 0700));
  EXPECT_TRUE(this->fs().checkAccess(this->at("link"), {.execute = true}));
  // A plain return rather than a skip, as the checks above have already counted; root would pass
  // the write check that follows.
  if (!TypeParam::permissionsEnforced()) return;
  // Mode 0555 takes the write bit from everyone, so asking for write and execute together fails
  // although execute alone is granted.
  ASSERT_TRUE(this->fs().setMode(this->at("dir"), 0555));
  const auto refused = this->fs().checkAccess(this->at("dir"), {.write = true, .execute = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::permission);
  EXPECT_TRUE(this->fs().checkAccess(this->at("dir"), {.read = true, .execute = true}));
}

TYPED_TEST(FileSystemTest, TempFilesAreFreshPrivateAndNamedByPrefix) {
  auto first = this->fs().createTempFile(this->env_.root(), ".tmp.");
  auto second = this->fs().createTempFile(this->env_.root(), ".tmp.");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  std::string name = baseName(first->path);
  // Five characters of prefix and six chosen ones make 11; the loop below requires those six to be
  // letters or digits.
  ASSERT_EQ(name.size(), 11u);
  EXPECT_EQ(name.substr(0, 5), ".tmp.");
  // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
  for (char c : name.substr(5)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  ASSERT_TRUE(first->file->write("abc"));
  // The handle must allow reading as well as writing, since the text just written is read back
  // through it.
  EXPECT_EQ(*first->file->readAll(10), "abc");
  EXPECT_EQ(first->file->stat()->mode, 0600u);
  EXPECT_EQ(parentPath(first->path), this->env_.root());
  auto nowhere = this->fs().createTempFile(this->at("missing"), "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), ErrorKind::notFound);
}

TYPED_TEST(FileSystemTest, AnUnnamedFileAppearsWholeOnlyWhenLinked) {
  auto file = this->fs().createUnnamedFile(this->env_.root());
  // Not every disk offers this, so a file system that says notSupported skips the test instead of
  // failing it; any other error still fails below.
  if (!file && file.error().kind() == ErrorKind::notSupported) {
    GTEST_SKIP() << "this file system makes no unnamed files";
  }
  ASSERT_TRUE(file) << file.error().toString();
  // Having no name, the file gives the folder it was made in as its path.
  EXPECT_EQ((*file)->path(), this->env_.root());
  ASSERT_TRUE((*file)->write("whole note"));
  // The lock is taken before the file has a name and must still hold once it has one, which the
  // other handle tests below.
  ASSERT_TRUE((*file)->tryLock());
  EXPECT_EQ(this->names(), std::vector<std::string>{});
  EXPECT_EQ((*file)->stat()->mode, 0600u);
  // A count of zero means that no folder entry leads to it, matching the empty listing.
  EXPECT_EQ((*file)->stat()->linkCount, 0u);

  this->put("taken", "keep me");
  ASSERT_TRUE(this->fs().symlink(this->at("nowhere"), this->at("dangling")));
  // A failed link must not use the file up: after these refusals and the missing folder it can
  // still be given a name.
  for (const char* name : {"taken", "dangling"}) {
    auto refused = (*file)->link(this->at(name));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind(), ErrorKind::alreadyExists) << name;
    EXPECT_EQ(refused.error().code(), EEXIST) << name;
  }
  EXPECT_EQ(this->get("taken"), "keep me");
  auto nowhere = (*file)->link(this->at("missing/note"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), ErrorKind::notFound);

  ASSERT_TRUE((*file)->link(this->at("note")));
  EXPECT_EQ(this->get("note"), "whole note");
  EXPECT_EQ(this->names(), (std::vector<std::string>{"dangling", "note", "taken"}));
  // Named now, it is an ordinary file: its lock holds against other
  // handles, and it takes a second name like any other.
  auto other = this->fs().open(this->at("note"), kReadNoFollow);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->tryLock().error().kind(), ErrorKind::wouldBlock);
  // The names "note" and "again" now lead to the same file, so the count is 2.
  ASSERT_TRUE((*file)->link(this->at("again")));
  EXPECT_EQ(this->fs().stat(this->at("again"))->linkCount, 2u);
}

TYPED_TEST(FileSystemTest, AnUnnamedFileClosedWithoutANameLeavesNothing) {
  {
    // The handle lives only in this block; closing it at the end, with no link made, drops the
    // file together with its content.
    auto file = this->fs().createUnnamedFile(this->env_.root());
    if (!file && file.error().kind() == ErrorKind::notSupported) {
      GTEST_SKIP() << "this file system makes no unnamed files";
    }
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write("abandoned"));
  }
  EXPECT_EQ(this->names(), std::vector<std::string>{});
  auto missing = this->fs().createUnnamedFile(this->at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::notFound);
  this->put("plain", "x");
  // The place given must be a folder: an existing file gives notDirectory, a missing one notFound.
  auto plain = this->fs().createUnnamedFile(this->at("plain"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind(), ErrorKind::notDirectory);
}

TYPED_TEST(FileSystemTest, AFileWhoseNamesAreAllGoneCannotBeNamedAgain) {
  this->put("doc", "x");
  auto file = this->fs().open(this->at("doc"), kReadNoFollow);
  ASSERT_TRUE(file);
  // The open handle keeps the content alive, but the link count has fallen to zero. Unlike a file
  // created without a name, this one cannot be linked back.
  ASSERT_TRUE(this->fs().unlink(this->at("doc")));
  auto linked = (*file)->link(this->at("back"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind(), ErrorKind::notFound);
  EXPECT_EQ(linked.error().code(), ENOENT);
  EXPECT_EQ(this->names(), std::vector<std::string>{});
}

TYPED_TEST(FileSystemTest, TryLockOnAHeldLockWouldBlockUntilReleased) {
  const OpenOptions kLock{.read = true, .create = true, .noFollow = true, .nonBlocking = true};
  auto holder = this->fs().open(this->at(".lock"), kLock);
  // Two handles in one process count as two holders: the lock belongs to the opened handle, not to
  // the process.
  auto other = this->fs().open(this->at(".lock"), kLock);
  ASSERT_TRUE(holder && other);
  ASSERT_TRUE((*holder)->tryLock());
  ASSERT_TRUE((*holder)->lock());  // again through the same handle: no wait

  auto busy = (*other)->tryLock();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), ErrorKind::wouldBlock);
  EXPECT_EQ(busy.error().code(), EWOULDBLOCK);

  ASSERT_TRUE((*holder)->unlock());
  ASSERT_TRUE((*other)->tryLock());
  // The roles are now swapped: the former holder has no claim left and is refused in its turn.
  EXPECT_EQ((*holder)->tryLock().error().kind(), ErrorKind::wouldBlock);
}

TYPED_TEST(FileSystemTest, DestroyingTheHandleReleasesItsLock) {
  const OpenOptions kLock{.read = true, .create = true};
  auto holder = this->fs().open(this->at(".lock"), kLock);
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->lock());
  // Destroying the handle without an unlock must release the lock; otherwise the try below would
  // find it held.
  holder->reset();
  auto next = this->fs().open(this->at(".lock"), kLock);
  ASSERT_TRUE(next);
  EXPECT_TRUE((*next)->tryLock());
}

TYPED_TEST(FileSystemTest, BlockingLockWaitsForTheHolder) {
  const OpenOptions kLock{.read = true, .create = true};
  auto holder = this->fs().open(this->at(".lock"), kLock);
  auto waiter = this->fs().open(this->at(".lock"), kLock);
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE((*holder)->lock());

  std::atomic<bool> released{false};
  std::promise<void> aboutToWait;
  std::promise<bool> sawRelease;
  // A second thread is needed because the blocking call would stop this one before it could
  // unlock.
  std::thread thread([&] {
    aboutToWait.set_value();
    bool ok = static_cast<bool>((*waiter)->lock());
    sawRelease.set_value(ok && released.load());
  });
  aboutToWait.get_future().wait();
  // Set before the unlock, so a waiter granted the lock by that unlock reads true; a grant that
  // came too early could still read false.
  released = true;
  ASSERT_TRUE((*holder)->unlock());
  EXPECT_TRUE(sawRelease.get_future().get());
  thread.join();
}

TYPED_TEST(FileSystemTest, UnwritableFolderRefusesNewEntries) {
  if (!TypeParam::permissionsEnforced()) GTEST_SKIP() << "root ignores permission bits";
  ASSERT_TRUE(this->fs().createDirectory(this->at("ro"), 0755));
  this->put("ro/existing", "x");
  // The owner may still enter the folder and read from it, but may not add or remove names. That
  // is why the unlink fails whatever the mode of the file, and why the content can still be read.
  ASSERT_TRUE(this->fs().setMode(this->at("ro"), 0555));
  auto created = this->fs().open(this->at("ro/new"), {.write = true, .create = true});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::permission);
  EXPECT_EQ(created.error().code(), EACCES);
  EXPECT_EQ(this->fs().createTempFile(this->at("ro"), "t").error().code(), EACCES);
  EXPECT_EQ(this->fs().unlink(this->at("ro/existing")).error().code(), EACCES);
  EXPECT_EQ(this->get("ro/existing"), "x");
  // Changing the mode of a file inside works, since it changes the file and not the folder's
  // entries. Mode 0200 leaves the owner write access only, so the open for reading is refused.
  ASSERT_TRUE(this->fs().setMode(this->at("ro/existing"), 0200));
  EXPECT_EQ(this->fs().open(this->at("ro/existing"), {.read = true}).error().code(), EACCES);
}

}  // namespace
}  // namespace klovi::platform
