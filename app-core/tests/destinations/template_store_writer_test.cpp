// The template store writer on real files under a temporary home: what it
// creates, when it leaves a file alone, every refusal (with the file left
// byte for byte) and the bounded reader's limits. Other processes holding
// its lock or killed in the middle of its writes:
// store_writer_process_test.cpp.
#include "klovi/app/destinations/template_store_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "klovi/platform/fixed_environment.h"
#include "klovi/templates/template_store_codec.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Kind = TemplateStoreWriter::WriteError::Kind;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using templates::NoteTemplate;
using templates::TemplateSection;
using templates::TemplateStore;

// Drives the template store writer against real files and compares what is on disk with the
// codec's encoding of the expected store. Small stores built by the helpers go in through write,
// which takes a finished store, or through update, which hands the current one to a transform and
// saves what it returns. The refusal tests check the error, the sentence shown to the user and
// that existing data was not touched. The static read and readBounded are also called directly,
// and the last test covers how the store's path is chosen.
NoteTemplate note(std::string id, std::string name) {
  NoteTemplate t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.sections.emplace_back("Summary", "What was said");
  return t;
}

// No default template is set, so a test that needs a default has to add it to the returned store.
TemplateStore storeOf(std::vector<NoteTemplate> list) {
  TemplateStore store;
  store.templates = std::move(list);
  return store;
}

// lstat reports on the path itself, so a link would not be mistaken for its target. The mask drops
// the file type and keeps the permission bits, which can then be compared with values such as
// 0600. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::uint32_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The fixture does not create the settings folder itself: tests that need it call makeFolder,
// while others leave its creation to the writer. Home is a subfolder of the temporary directory,
// which leaves room beside it for files that must lie outside home. Declaration order matters,
// since services_ needs home_ and writer_ needs services_.
class TemplateStoreWriterTest : public ::testing::Test {
 protected:
  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string store() const { return folder() + "/templates.json"; }
  void makeFolder() const { fs::create_directories(folder()); }
  // The writer ends the file with a newline that the codec does not add. The result is
  // dereferenced unchecked, so pass a store that can be encoded.
  std::string bytesOf(const TemplateStore& s) const {
    return *templates::TemplateStoreCodec::encode(s) + "\n";
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
  TemplateStoreWriter writer_{services_.sys, services_.refusals};
};

TEST_F(TemplateStoreWriterTest, AMissingFileAndFolderAreCreatedPrivate) {
  bool sawNone = false;
  // For a missing file the transform is still called, with no store, so the first save goes
  // through the same path as later ones.
  auto written = writer_.update(store(), home_, [&](const std::optional<TemplateStore>& current) {
    sawNone = !current.has_value();
    return storeOf({note("standup", "Standup")});
  });
  ASSERT_TRUE(written) << written.error().userText();
  EXPECT_EQ(*written, TemplateStoreWriter::Outcome::written);
  EXPECT_TRUE(sawNone);
  // Folder and file were both created by the writer here, since makeFolder was not called: 0700
  // and 0600 leave no access to group or others.
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(store()), 0600u);
  EXPECT_EQ(readFile(store()), bytesOf(storeOf({note("standup", "Standup")})));
  EXPECT_EQ(readFile(store()).back(), '\n');
  // Only the store and the lock file remain: no temporary file.
  EXPECT_EQ(klovi::testing::filesBelow(folder()).size(), 2u);
}

TEST_F(TemplateStoreWriterTest, TheTransformSeesTheStoreOnDisk) {
  ASSERT_TRUE(writer_.write(storeOf({note("a", "A")}), store(), home_));
  auto written = writer_.update(store(), home_, [](const std::optional<TemplateStore>& current) {
    // The dereference relies on the write just before, which put a store on disk. Adding to the
    // copy, instead of building a new store, is what proves the transform received template "a".
    auto next = *current;
    next.templates.push_back(note("b", "B"));
    return std::optional(next);
  });
  ASSERT_TRUE(written);
  EXPECT_EQ(readFile(store()), bytesOf(storeOf({note("a", "A"), note("b", "B")})));
}

TEST_F(TemplateStoreWriterTest, TheSameStoreTwiceIsLeftAloneTheSecondTime) {
  ASSERT_EQ(*writer_.write(storeOf({note("a", "A")}), store(), home_),
            TemplateStoreWriter::Outcome::written);
  // The outcome alone would not prove that the file was left alone, so its modification time and
  // permissions are also compared from before and after the second write.
  const auto before = fs::last_write_time(store());
  const auto inode = fs::status(store()).permissions();
  EXPECT_EQ(*writer_.write(storeOf({note("a", "A")}), store(), home_),
            TemplateStoreWriter::Outcome::unchanged);
  EXPECT_EQ(fs::last_write_time(store()), before);
  EXPECT_EQ(fs::status(store()).permissions(), inode);
}

TEST_F(TemplateStoreWriterTest, TheSameBytesReadableByOthersAreRewrittenPrivate) {
  makeFolder();
  // The content already equals what will be written, so the mode is the one difference. The mode
  // is then set explicitly because the one a new file gets depends on the umask.
  writeFile(store(), bytesOf(storeOf({note("a", "A")})));
  ::chmod(store().c_str(), 0644);
  // Equal bytes are not enough for "unchanged": a file that others can read is written again,
  // which brings it to 0600.
  EXPECT_EQ(*writer_.write(storeOf({note("a", "A")}), store(), home_),
            TemplateStoreWriter::Outcome::written);
  EXPECT_EQ(modeOf(store()), 0600u);
}

TEST_F(TemplateStoreWriterTest, AnAbandonedTransformWritesNothing) {
  makeFolder();
  writeFile(store(), bytesOf(storeOf({note("a", "A")})));
  const auto before = readFile(store());
  auto written = writer_.update(store(), home_,
                                [](const std::optional<TemplateStore>&) { return std::nullopt; });
  // Abandoning is a success with its own outcome, not an error, so a caller has to look at the
  // value to learn that nothing was saved.
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, TemplateStoreWriter::Outcome::abandoned);
  EXPECT_EQ(readFile(store()), before);
}

// Something that is not a regular file at the store path is refused before
// it is read, and stays as it was.
TEST_F(TemplateStoreWriterTest, ALinkAFolderOrAFifoAtTheStorePathIsRefused) {
  makeFolder();
  // The link's target is a valid store, so the refusal can only come from the link itself and not
  // from unreadable content.
  const std::string real = dir_ / "real.json";
  writeFile(real, bytesOf(storeOf({note("a", "A")})));
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"link to a regular file", [&](const std::string& p) { fs::create_symlink(real, p); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(store());
    auto written = writer_.write(storeOf({note("b", "B")}), store(), home_);
    ASSERT_FALSE(written);
    // Checked with ASSERT because the next line dereferences config(), which needs an error of
    // this kind.
    ASSERT_EQ(written.error().kind(), Kind::config);
    EXPECT_EQ(*written.error().config(), ConfigWriterError::symlinkedOrIrregularTarget(store()));
    EXPECT_EQ(written.error().userText(),
              "Klovi can't save your settings: " + store() +
                  " is a link or a special file rather than a regular file. Remove or replace it "
                  "and try again.");
    // Clears the path for the next case. For the link this removes the link and not its target,
    // and the folder can be removed because it is still empty.
    fs::remove(store());
  }
  // A write that followed the link would have put template "b" here.
  EXPECT_EQ(readFile(real), bytesOf(storeOf({note("a", "A")})));
}

TEST_F(TemplateStoreWriterTest, UnreadableFilesAreRefusedAndLeftByteForByte) {
  makeFolder();
  // The cap is 2097152 bytes (2 * 1024 * 1024), so the first case is 2097153 spaces and is refused
  // for its size before its content matters. The other two are small enough to be parsed: one is
  // cut off, the other is well formed but has version 2 where 1 is the newest supported.
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"one byte over the cap", std::string(TemplateStoreWriter::kReadCap + 1, ' '),
       "larger than the 2097152-byte ceiling"},
      {"broken JSON", "{\"v\":1,\"templates\":[", "TemplateStore: malformed \u2014 not valid JSON"},
      {"a newer version", "{\"v\":2,\"templates\":[]}",
       "TemplateStore: schema v2 is newer than the supported v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(store(), c.bytes);
    auto written = writer_.write(storeOf({note("a", "A")}), store(), home_);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), TemplateStoreWriter::WriteError::existingUnreadable(c.reason));
    EXPECT_EQ(written.error().userText(),
              "Your templates file can't be read (" + c.reason +
                  "). Fix or remove it, then try again. Klovi won't overwrite a file it can't "
                  "read.");
    EXPECT_EQ(readFile(store()), c.bytes);
    // The plain read has to give the same reason as the refused write, so a caller that just loads
    // the store can explain the problem in the same words.
    const auto outcome = TemplateStoreWriter::read(services_.fs, store());
    EXPECT_EQ(outcome.kind, TemplateStoreWriter::ReadOutcome::Kind::unreadable);
    EXPECT_EQ(outcome.reason, c.reason);
  }
}

// Together with the refused file that is one byte longer, this fixes the limit as inclusive. The
// content is not JSON, which shows that readBounded checks the file and its size and leaves
// parsing to read.
TEST_F(TemplateStoreWriterTest, TheBoundedReadTakesAFileOfExactlyTheCap) {
  makeFolder();
  writeFile(store(), std::string(TemplateStoreWriter::kReadCap, 'x'));
  auto bytes = TemplateStoreWriter::readBounded(services_.fs, store());
  ASSERT_TRUE(std::holds_alternative<std::string>(bytes));
  EXPECT_EQ(std::get<std::string>(bytes).size(), TemplateStoreWriter::kReadCap);
}

TEST_F(TemplateStoreWriterTest, TheBoundedReadAnswersAFifoAtOnceAndChecksIdentity) {
  makeFolder();
  ASSERT_EQ(::mkfifo(store().c_str(), 0600), 0);
  // Would block forever if the reader waited for a writer.
  EXPECT_EQ(TemplateStoreWriter::readBounded(services_.fs, store()),
            TemplateStoreWriter::BoundedRead(TemplateStoreWriter::Failed{
                "not a regular file (a directory, device or FIFO cannot be a config file)"}));
  // read reports the same FIFO as unreadable rather than absent, so something in the way is not
  // taken for a store that was never saved.
  const auto outcome = TemplateStoreWriter::read(services_.fs, store());
  EXPECT_EQ(outcome.kind, TemplateStoreWriter::ReadOutcome::Kind::unreadable);
  // Frees the path, so that the next check sees no file at all and the one after it a regular
  // store.
  fs::remove(store());

  EXPECT_EQ(TemplateStoreWriter::read(services_.fs, store()).kind,
            TemplateStoreWriter::ReadOutcome::Kind::absent);
  writeFile(store(), bytesOf(storeOf({note("a", "A")})));
  const auto loaded = TemplateStoreWriter::read(services_.fs, store());
  EXPECT_EQ(loaded.kind, TemplateStoreWriter::ReadOutcome::Kind::loaded);
  EXPECT_EQ(loaded.store, storeOf({note("a", "A")}));

  struct stat st {};
  ASSERT_EQ(::stat(store().c_str(), &st), 0);
  // An identity is a device and inode pair. Adding one to the real inode number stands in for a
  // file swapped between being examined and being read: the store is valid, but it is not the
  // expected file.
  EXPECT_EQ(TemplateStoreWriter::readBounded(
                services_.fs, store(),
                TemplateStoreWriter::Identity{static_cast<std::uint64_t>(st.st_dev),
                                              static_cast<std::uint64_t>(st.st_ino) + 1}),
            TemplateStoreWriter::BoundedRead(
                TemplateStoreWriter::Failed{"the file changed identity while it was being read"}));
}

TEST_F(TemplateStoreWriterTest, AStoreWithProblemsIsRefusedWithEveryProblem) {
  makeFolder();
  writeFile(store(), bytesOf(storeOf({note("a", "A")})));
  // Two separate problems: both templates share the id "twin", and the default names a template
  // that does not exist.
  TemplateStore bad = storeOf({note("twin", "One"), note("twin", "Two")});
  bad.defaultTemplateId = "nowhere";
  auto written = writer_.write(bad, store(), home_);
  ASSERT_FALSE(written);
  ASSERT_EQ(written.error().kind(), Kind::invalidStore);
  // The expected sentence is built from the store's own validation, so the test pins the order and
  // the "; " separator without repeating the wording of each problem.
  std::string joined;
  for (const auto& problem : bad.validateForWrite()) {
    if (!joined.empty()) joined += "; ";
    joined += problem.description();
  }
  // With fewer than two problems the separator would never appear and the comparison below would
  // prove less.
  ASSERT_GE(written.error().problems().size(), 2u);
  EXPECT_EQ(written.error().userText(), "Klovi can't save your templates: " + joined);
  EXPECT_EQ(readFile(store()), bytesOf(storeOf({note("a", "A")})));
}

TEST_F(TemplateStoreWriterTest, AStoreNamedLikeTheLockFileIsRefusedWithoutALock) {
  makeFolder();
  const std::string reserved = folder() + "/.templates.lock";
  auto written = writer_.write(storeOf({note("a", "A")}), reserved, home_);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), TemplateStoreWriter::WriteError::reservedPath(reserved));
  EXPECT_EQ(written.error().userText(),
            reserved + " is reserved by Klovi and can't be used as a templates file.");
  // The path is also the lock's own, so taking the lock would have left a file here. Its absence
  // shows that the refusal came first.
  EXPECT_FALSE(fs::exists(reserved));
}

TEST_F(TemplateStoreWriterTest, AFolderLinkedOutOfHomeIsRefused) {
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside);
  // Only .config is created, because the name klovi has to be free for the link on the next line.
  fs::create_directories(home_ + "/.config");
  fs::create_symlink(outside, folder());
  auto written = writer_.write(storeOf({note("a", "A")}), store(), home_);
  ASSERT_FALSE(written);
  // The error names the linked folder, not the store inside it.
  EXPECT_EQ(*written.error().config(), ConfigWriterError::symlinkedParent(folder()));
  // Empty means that no lock file or temporary file was left behind the link either, not just no
  // store.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(TemplateStorePathTest, TheEnvironmentNamesTheFileUnlessBlank) {
  platform::FixedEnvironment system({}, "/home/sys");
  // The second row has a variable of nothing but whitespace, which counts as unset. In the third
  // the value is not blank and is used exactly as given, surrounding spaces included. The last row
  // has a blank home, so the system's home directory takes its place.
  const struct {
    std::string home;
    std::map<std::string, std::string> env;
    std::string path;
  } cases[] = {
      {"/home/u", {}, "/home/u/.config/klovi/templates.json"},
      {"/home/u", {{"KLOVI_TEMPLATES_FILE", "  \t\n"}}, "/home/u/.config/klovi/templates.json"},
      {"/home/u", {{"KLOVI_TEMPLATES_FILE", " /t/x.json "}}, " /t/x.json "},
      {"  ", {}, "/home/sys/.config/klovi/templates.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateStoreWriter::storePath(c.home, c.env, system), c.path) << c.home;
  }
}

}  // namespace
}  // namespace klovi::app
