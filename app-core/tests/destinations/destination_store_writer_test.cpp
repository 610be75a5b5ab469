// The destinations writer on real files under a temporary home: both
// commits, every refusal (the file left byte for byte, a FIFO never
// waited on) and modes. Other processes holding its lock or killed in the
// middle of its writes: store_writer_process_test.cpp.
#include "klovi/app/destinations/destination_store_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using delivery::ConnectorType;
using delivery::DestinationProfile;
using delivery::DestinationProfileStore;
using delivery::JSONValue;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using Kind = DestinationStoreWriter::WriteError::Kind;
using Outcome = DestinationStoreWriter::Outcome;

// These tests drive the destinations writer on real files and check both the result it returns and
// what is left on disk. `write` is given a finished store, while `update` hands its callback the
// store currently on disk and commits what the callback returns. Expected contents are built with
// the same encoder through `bytesOf`, so comparisons are byte for byte. Each test has its own
// temporary home, but the cases inside a loop share one folder, so each has to clear or replace
// what the one before it left.
DestinationProfile folderProfile(std::string id, std::string folder) {
  DestinationProfile profile;
  profile.profileId = std::move(id);
  profile.connector = ConnectorType::markdownFolder;
  profile.displayName = "Notes";
  profile.config = {{"folder_path", JSONValue::string(std::move(folder))}};
  return profile;
}

// The first profile takes the meeting route, and its id is read before the list is moved away. An
// empty list gets no route, as there is no first profile to read.
DestinationProfileStore storeOf(std::vector<DestinationProfile> profiles) {
  DestinationProfileStore store;
  if (!profiles.empty()) store.defaults["meeting"] = profiles.front().profileId;
  store.profiles = std::move(profiles);
  return store;
}

// Use it only for stores that can be encoded: the result is dereferenced without a check. The
// final newline is part of the file.
std::string bytesOf(const DestinationProfileStore& store) {
  return *delivery::SchemaCodec::encodeLine(store) + "\n";
}

// `lstat` looks at the path itself and not through a link. The mask keeps only the permission
// bits, so the result compares directly with values such as 0600.
std::uint32_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// A changed inode shows that a new file took the path's place; writing into the old file would
// keep the number.
std::uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class DestinationStoreWriterTest : public ::testing::Test {
 protected:
  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string store() const { return folder() + "/destinations.json"; }
  // Tests call this themselves, because the constructor leaves the folder missing for the case
  // where the writer has to create it.
  void makeFolder() const { fs::create_directories(folder()); }
  // Whatever sits in the folder besides the lock file.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      const auto name = entry.path().filename().string();
      if (name != ".destinations.lock") names.push_back(name);
    }
    // Directory iteration has no set order, so the names are sorted before a test compares them.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these fields matters: the home path is built from the temporary folder, the
  // services from the home and the writer from the services. Each must be declared after what it
  // uses.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
  DestinationStoreWriter writer_{services_.sys, services_.refusals};
  // Both stores are valid and differ in id and folder, so the bytes on disk tell which one was
  // written.
  DestinationProfileStore one_ = storeOf({folderProfile("notes", "/n")});
  DestinationProfileStore two_ = storeOf({folderProfile("other", "/o")});
};

TEST_F(DestinationStoreWriterTest, BothCommitsCreateAMissingFilePrivate) {
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "replacing" : "create-only");
    // Clearing the whole home makes the second round start from nothing too, so both kinds of
    // commit have to create the folders as well as the file.
    fs::remove_all(home_);
    bool sawNone = false;
    auto written = writer_.update(store(), home_, replacing,
                                  [&](const std::optional<DestinationProfileStore>& current) {
                                    // The flag starts false, so it also proves that the callback
                                    // ran.
                                    sawNone = !current.has_value();
                                    return one_;
                                  });
    ASSERT_TRUE(written) << written.error().userText();
    EXPECT_EQ(*written, Outcome::written);
    EXPECT_TRUE(sawNone);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store()), 0600u);
    EXPECT_EQ(readFile(store()), bytesOf(one_));
    // No temporary file may stay behind; only the lock file is ignored.
    EXPECT_EQ(leftovers(), std::vector<std::string>{"destinations.json"});
  }
}

TEST_F(DestinationStoreWriterTest, ACreateOnlyWriteNeverReplacesAnything) {
  ASSERT_TRUE(writer_.write(one_, store(), home_, false));
  // The order of the cases matters. The first uses the file written above, and each later one
  // removes what its predecessor left before putting its own obstacle there.
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"the file it made", [] {}},
      {"a link",
       [&] {
         fs::remove(store());
         writeFile(dir_ / "target.json", bytesOf(one_));
         fs::create_symlink(dir_ / "target.json", store());
       }},
      {"a dangling link",
       [&] {
         fs::remove(store());
         // A check that follows links would find nothing here and take the path for free, so the
         // writer has to see the link itself.
         fs::create_symlink(dir_ / "nowhere.json", store());
       }},
      {"a folder",
       [&] {
         fs::remove(store());
         fs::create_directory(store());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // Read without following links, so a link that had been replaced by a file would show up as a
    // change of type.
    const auto before = fs::symlink_status(store()).type();
    bool called = false;
    auto written = writer_.update(store(), home_, false, [&](const auto&) {
      called = true;
      return two_;
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), DestinationStoreWriter::WriteError::alreadyExists(store()));
    EXPECT_EQ(written.error().userText(),
              "A destinations file already exists at " + store() + "; refusing to replace it.");
    // The refusal comes before the callback is asked for a store.
    EXPECT_FALSE(called);
    EXPECT_EQ(fs::symlink_status(store()).type(), before);
  }
  EXPECT_EQ(readFile(dir_ / "target.json"), bytesOf(one_));
}

TEST_F(DestinationStoreWriterTest, AReplacingWriteRefusesLinksAndSpecialFiles) {
  makeFolder();
  writeFile(dir_ / "target.json", bytesOf(one_));
  // A plain open of a FIFO for reading waits for a writer, so the last case would hang the test if
  // the writer opened the path that way.
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(dir_ / "target.json", store()); }},
      {"a folder", [&] { fs::create_directory(store()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(store().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    auto written = writer_.write(two_, store(), home_, true);
    ASSERT_FALSE(written);
    // The kind is asserted first because the next line dereferences the config error, which
    // belongs to this kind.
    ASSERT_EQ(written.error().kind(), Kind::config);
    EXPECT_EQ(*written.error().config(), ConfigWriterError::symlinkedOrIrregularTarget(store()));
    EXPECT_NE(fs::symlink_status(store()).type(), fs::file_type::regular);
    fs::remove(store());
  }
  EXPECT_EQ(readFile(dir_ / "target.json"), bytesOf(one_));
}

TEST_F(DestinationStoreWriterTest, AReplacedFileKeepsOnlyItsOwnersBits) {
  makeFolder();
  // The new mode is the old one with the group and other bits cleared: 0644 & 0700 = 0600. A
  // read-only 0400 file is replaced too, and its mode isn't widened to 0600.
  const struct {
    std::uint32_t before;
    std::uint32_t after;
  } cases[] = {{0644, 0600}, {0400, 0400}, {0600, 0600}};
  for (const auto& c : cases) {
    writeFile(store(), bytesOf(one_));
    ::chmod(store().c_str(), c.before);
    ASSERT_TRUE(writer_.write(two_, store(), home_, true)) << c.before;
    EXPECT_EQ(modeOf(store()), c.after) << std::oct << c.before;
    EXPECT_EQ(readFile(store()), bytesOf(two_));
    // Each case needs a fresh file, and an ordinary user couldn't reopen the 0400 one for writing.
    fs::remove(store());
  }
}

TEST_F(DestinationStoreWriterTest, TheSameStoreIsWrittenAgainEveryTime) {
  ASSERT_TRUE(writer_.write(one_, store(), home_, true));
  const auto first = inodeOf(store());
  ASSERT_TRUE(writer_.write(one_, store(), home_, true));
  // Equal contents are no reason to skip the write, and the file is replaced, not rewritten in
  // place.
  EXPECT_NE(inodeOf(store()), first);
  EXPECT_EQ(readFile(store()), bytesOf(one_));
}

TEST_F(DestinationStoreWriterTest, TheTransformGetsTheStoreOnDiskAndMayAbandon) {
  ASSERT_TRUE(writer_.write(one_, store(), home_, true));
  auto added = writer_.update(store(), home_, true, [&](const auto& current) {
    EXPECT_EQ(current, std::optional(one_));
    auto next = *current;
    // The profile and its route are added in one step, since a route to an id that isn't in the
    // store would be refused.
    next.profiles.push_back(folderProfile("second", "/s"));
    next.defaults["import"] = "second";
    return std::optional(next);
  });
  ASSERT_TRUE(added);
  auto expected = one_;
  expected.profiles.push_back(folderProfile("second", "/s"));
  expected.defaults["import"] = "second";
  EXPECT_EQ(readFile(store()), bytesOf(expected));

  // Returning no store is a way to stop without an error: the call succeeds, reports `abandoned`
  // and leaves the file alone.
  auto abandoned = writer_.update(
      store(), home_, true, [](const auto&) { return std::optional<DestinationProfileStore>(); });
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(*abandoned, Outcome::abandoned);
  EXPECT_EQ(readFile(store()), bytesOf(expected));
}

TEST_F(DestinationStoreWriterTest, UnreadableFilesAreRefusedAndLeftByteForByte) {
  makeFolder();
  // The first case is 2097152 + 1 bytes of spaces, which isn't valid JSON either, yet the reason
  // given is the size. The second is well-formed JSON and fails on its version alone.
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"one byte over the cap", std::string(2097153, ' '), "larger than the 2097152-byte ceiling"},
      {"a newer version", R"({"v":2,"profiles":[]})",
       "DestinationProfileStore: schema v2 is newer than the supported v1"},
      {"broken JSON", R"({"v":1,"profiles":[)",
       "DestinationProfileStore: malformed \u2014 not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(store(), c.bytes);
    auto written = writer_.write(one_, store(), home_, true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), DestinationStoreWriter::WriteError::existingUnreadable(c.reason));
    EXPECT_EQ(written.error().userText(),
              "Your destinations file can't be read (" + c.reason +
                  "). Fix or remove it, then try again. Klovi won't overwrite a file it can't "
                  "read.");
    EXPECT_EQ(readFile(store()), c.bytes);
  }
}

TEST_F(DestinationStoreWriterTest, AStoreWithProblemsIsRefusedWithItsProblems) {
  // A good file is in place first, so each refusal can be shown to leave it unchanged.
  ASSERT_TRUE(writer_.write(one_, store(), home_, true));
  const struct {
    const char* what;
    DestinationProfileStore store;
    std::string text;
  } cases[] = {
      {"duplicate id", storeOf({folderProfile("twin", "/a"), folderProfile("twin", "/b")}),
       "Klovi can't save your destinations: profile twin: duplicate profile_id (reads are "
       "first-match, so the duplicate would be shadowed)"},
      {"no profiles", DestinationProfileStore{},
       "Klovi can't save your destinations: destinations.json: no profiles"},
      {"bad id and a route to nothing",
       [] {
         // The meeting route points at "a b", which does exist in the store, so exactly two
         // problems remain: the space in the id and the import route. The message lists both,
         // joined by a semicolon.
         auto s = storeOf({folderProfile("a b", "/a")});
         s.defaults["import"] = "gone";
         return s;
       }(),
       "Klovi can't save your destinations: profile a b: profile_id must be 1-64 characters from "
       "[A-Za-z0-9._-]; defaults.import: no profile gone in this store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = writer_.update(store(), home_, true, [&](const auto&) { return c.store; });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), Kind::invalidStore);
    EXPECT_EQ(written.error().userText(), c.text);
    EXPECT_EQ(readFile(store()), bytesOf(one_));
  }
}

TEST_F(DestinationStoreWriterTest, APathThatIsNotPlainIsRefusedBeforeAnyFolderIsMade) {
  // One path is relative and the other contains "..". The error names the parent folder as it was
  // given, without resolving it.
  const struct {
    std::string path;
    std::string folder;
  } cases[] = {
      {"relative/destinations.json", "relative"},
      {home_ + "/../x/destinations.json", home_ + "/../x"},
  };
  for (const auto& c : cases) {
    auto written = writer_.write(one_, c.path, home_, true);
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(*written.error().config(), ConfigWriterError::unsafeParentPath(c.folder));
  }
  // The second path resolves to this folder, so its absence shows that the refusal came before any
  // folder was created.
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
}  // namespace klovi::app
