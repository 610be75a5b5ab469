// The output volume snapshot's text form from tables, and its files in a
// real state folder: naming, atomic write, bounded no-follow read and the
// listing that sorts records from damaged and unreadable entries.
#include "klovi/voice/capture/output_duck_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "klovi/platform/mem_file_system.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/output_duck_snapshot_file.h"

namespace klovi::voice {
namespace {

namespace File = OutputDuckSnapshotFile;
constexpr const char* kUID = "pulse:1234:17:sink-input-by-application-name:player";

// Both times carry a fraction on purpose: .75 would round up to 1700000001, so the expected
// 1700000000 shows that the text form cuts to whole seconds. Tests that compare a record read back
// must first replace both times with whole values.
OutputDuckSnapshot record(std::string uid = kUID) {
  return {4242, 1700000000.75, std::move(uid), 0.6f, 0.15f, 1700000100.5};
}

// Returns an empty string when the file cannot be opened, so comparing the result with a non-empty
// text also proves that the file exists.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so its content is complete before the caller's next step.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(OutputDuckSnapshotTest, SerialisesFieldsInOrderAndOmitsAbsentOnes) {
  EXPECT_EQ(record().serialized(),
            "pid=4242\nowner_started_at=1700000000\ndevice=pulse:1234:17:sink-input-by-"
            "application-name:player\nlevel=0.600000\nducked=0.150000\nat=1700000100\n");
  OutputDuckSnapshot pending = record("dev");
  pending.ownerStartedAt.reset();
  pending.ducked.reset();
  // The clamp matters to the reader: parse() refuses a level above 1, so "1.500000" would be a
  // record that could never be read back.
  pending.level = 1.5f;  // rendered clamped
  EXPECT_EQ(pending.serialized(), "pid=4242\ndevice=dev\nlevel=1.000000\nat=1700000100\n");
}

// Each case starts from a fresh valid record and changes one field, so a refusal can only come
// from that field. A device "a\nb" shows the danger: its text would hold "device=a" and a stray
// line "b", which parse() ignores for lack of "=", and the record would come back for device "a".
TEST(OutputDuckSnapshotTest, RefusesToWriteWhatCannotBeReadBackFaithfully) {
  struct Case {
    const char* name;
    void (*change)(OutputDuckSnapshot&);
  };
  const Case cases[] = {
      {"empty device", [](OutputDuckSnapshot& s) { s.deviceUID = ""; }},
      {"line feed in device", [](OutputDuckSnapshot& s) { s.deviceUID = "a\nb"; }},
      {"carriage return", [](OutputDuckSnapshot& s) { s.deviceUID = "a\rb"; }},
      {"next line U+0085", [](OutputDuckSnapshot& s) { s.deviceUID = "a\xC2\x85"; }},
      {"line separator U+2028", [](OutputDuckSnapshot& s) { s.deviceUID = "\xE2\x80\xA8x"; }},
      {"pid 0", [](OutputDuckSnapshot& s) { s.pid = 0; }},
      {"negative pid", [](OutputDuckSnapshot& s) { s.pid = -3; }},
      {"at before 1970", [](OutputDuckSnapshot& s) { s.at = -1; }},
      {"at at 10^10", [](OutputDuckSnapshot& s) { s.at = 1e10; }},
      {"owner start not expressible", [](OutputDuckSnapshot& s) { s.ownerStartedAt = -5; }},
  };
  for (const Case& c : cases) {
    OutputDuckSnapshot s = record();
    c.change(s);
    EXPECT_FALSE(s.serialized().has_value()) << c.name;
  }
}

TEST(OutputDuckSnapshotTest, ParsesGoodTextsAndRejectsEveryBrokenRule) {
  // A line splits at its first "=", so the device here is "a=b". An unknown key is accepted and
  // dropped, level 1 is the inclusive upper bound, and the absent owner start comes back as
  // nullopt, not as zero.
  const auto good = OutputDuckSnapshot::parse(
      "pid=7\ndevice=a=b\nlevel=1\nducked=0.5\nat=1700000000\nfuture=kept apart\n");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, (OutputDuckSnapshot{7, std::nullopt, "a=b", 1.0f, 0.5f, 1700000000}));
  // Lines without "=" are ignored; blank lines too.
  EXPECT_TRUE(OutputDuckSnapshot::parse("\nnoise\npid=7\ndevice=d\nlevel=0.5\nat=1\n\n"));

  // Apart from the empty text, each entry is a usable record with one rule broken. Some pairs
  // separate two limits: 12345678901 fails by its eleven digits, while 4294967296 has an allowed
  // ten digits but is 2^32, one more than 32 bits can hold. An unknown key, harmless once, is
  // refused when repeated.
  const char* bad[] = {
      "",
      "pid=7\ndevice=d\nlevel=0.5\n",                  // no at
      "device=d\nlevel=0.5\nat=1\n",                   // no pid
      "pid=7\nlevel=0.5\nat=1\n",                      // no device
      "pid=7\ndevice=\nlevel=0.5\nat=1\n",             // empty device
      "pid=7\npid=7\ndevice=d\nlevel=0.5\nat=1\n",     // pid twice
      "x=1\nx=1\npid=7\ndevice=d\nlevel=0.5\nat=1\n",  // unknown key twice
      "pid=0\ndevice=d\nlevel=0.5\nat=1\n",            // pid 0
      "pid=-3\ndevice=d\nlevel=0.5\nat=1\n",           // signed
      "pid=+3\ndevice=d\nlevel=0.5\nat=1\n",           // plus sign
      "pid=12345678901\ndevice=d\nlevel=0.5\nat=1\n",  // 11 digits
      "pid=4294967296\ndevice=d\nlevel=0.5\nat=1\n",   // beyond 32 bits
      "pid=7\ndevice=d\nlevel=1.5\nat=1\n",            // above 1
      "pid=7\ndevice=d\nlevel=.\nat=1\n",              // a lone dot
      "pid=7\ndevice=d\nlevel=1.2.3\nat=1\n",          // two dots
      "pid=7\ndevice=d\nlevel=1e-3\nat=1\n",           // exponent
      "pid=7\ndevice=d\nlevel=0.00000000001\nat=1\n",  // 13 characters
      "pid=7\ndevice=d\nlevel=0.5\nducked=2\nat=1\n",  // ducked above 1
      "pid=7\ndevice=d\nlevel=0.5\nat=12345678901\n",  // 11-digit time
      "pid=7\ndevice=d\nlevel=0.5\nowner_started_at=x\nat=1\n",
      "pid=7\r\ndevice=d\nlevel=0.5\nat=1\n",  // carriage return stays in the value
  };
  for (const char* text : bad) EXPECT_FALSE(OutputDuckSnapshot::parse(text)) << text;
}

TEST(OutputDuckSnapshotTest, RoundTripsThroughItsText) {
  OutputDuckSnapshot s = record();
  // Whole seconds replace the fractional times of record(), because the text drops fractions and
  // the exact comparisons of both times below would otherwise fail.
  s.ownerStartedAt = 1700000000;
  s.at = 1700000100;
  const auto text = s.serialized();
  ASSERT_TRUE(text);
  const auto back = OutputDuckSnapshot::parse(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, s.pid);
  EXPECT_EQ(back->ownerStartedAt, s.ownerStartedAt);
  EXPECT_EQ(back->deviceUID, s.deviceUID);
  // Levels are written with six decimals, so 0.6f passes through "0.600000" and is compared with
  // float tolerance instead of bit for bit.
  EXPECT_FLOAT_EQ(back->level, 0.6f);
  EXPECT_FLOAT_EQ(*back->ducked, 0.15f);
  EXPECT_EQ(back->at, s.at);
}

TEST(OutputDuckSnapshotFileTest, NamesAFilePerDeviceFromItsDigest) {
  // The first 8 bytes of SHA-256("abc"): ba7816bf8f01cfea.
  EXPECT_EQ(File::name("abc"), "output-volume-snapshot-ba7816bf8f01cfea");
  EXPECT_EQ(File::path("/state", "abc"), "/state/output-volume-snapshot-ba7816bf8f01cfea");
  // Hex digits match in either case, although name() itself produces lower case.
  EXPECT_TRUE(File::isSnapshotName("output-volume-snapshot-BA7816bf8f01cfea"));
  // In turn: fifteen digits, seventeen digits, a final "g" that is not hex, and a prefix without
  // "snapshot-". The name must match as a whole, so neither a shorter nor a longer digest passes.
  for (const char* name :
       {"output-volume-snapshot-ba7816bf8f01cfe", "output-volume-snapshot-ba7816bf8f01cfea0",
        "output-volume-snapshot-ba7816bf8f01cfeg", "output-volume-ba7816bf8f01cfea"}) {
    EXPECT_FALSE(File::isSnapshotName(name)) << name;
  }
}

TEST(OutputDuckSnapshotFileTest, WritesReadsAndClearsInAPrivateStateFolder) {
  testing::TempDir temp;
  platform::FileSystem& fs = platform::FileSystem::posix();
  // Neither "state" nor "klovi" exists yet, so write() has to create both levels itself.
  const std::string state = temp / "state/klovi";
  ASSERT_TRUE(File::write(fs, record(), state));
  struct stat info {};
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  // The mask 0077 keeps the group and other bits: a folder of mode 0700 gives 0, while 0755 would
  // give 055 and fail.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the state folder is made owner-only";
  EXPECT_EQ(readAll(File::path(state, kUID)), *record().serialized());
  OutputDuckSnapshot expected = record();
  expected.ownerStartedAt = 1700000000;
  expected.at = 1700000100;
  EXPECT_EQ(File::read(fs, state, kUID), expected);
  EXPECT_TRUE(File::exists(fs, state, kUID));
  EXPECT_TRUE(File::clear(fs, state, kUID));
  EXPECT_FALSE(File::exists(fs, state, kUID));
  EXPECT_TRUE(File::clear(fs, state, kUID)) << "a missing file counts as cleared";
  EXPECT_FALSE(File::read(fs, state, kUID));
  EXPECT_FALSE(File::write(fs, record(""), state)) << "what cannot be serialized is not written";
}

TEST(OutputDuckSnapshotFileTest, ReadsRefuseLinksOversizeFilesAndFolders) {
  testing::TempDir temp;
  platform::FileSystem& fs = platform::FileSystem::posix();
  // The link's target is a valid, readable record, so the refusal of "link" below can only come
  // from its being a link.
  writeFile(temp / "real", "pid=7\ndevice=d\nlevel=0.5\nat=1\n");
  ASSERT_EQ(::symlink((temp / "real").c_str(), (temp / "link").c_str()), 0);
  writeFile(temp / "big", std::string(5000, 'x'));
  ::mkdir((temp / "folder").c_str(), 0700);
  EXPECT_TRUE(std::holds_alternative<std::string>(File::readText(fs, temp / "real")));
  EXPECT_TRUE(std::holds_alternative<File::Unreadable>(File::readText(fs, temp / "link")));
  EXPECT_TRUE(std::holds_alternative<File::NotRecord>(File::readText(fs, temp / "big")));
  EXPECT_TRUE(std::holds_alternative<File::NotRecord>(File::readText(fs, temp / "folder")));
  EXPECT_TRUE(std::holds_alternative<File::Missing>(File::readText(fs, temp / "none")));
}

TEST(OutputDuckSnapshotFileTest, ListingSortsRecordsFromDamagedAndUnreadableEntries) {
  testing::TempDir temp;
  platform::FileSystem& fs = platform::FileSystem::posix();
  const std::string state = temp.path();
  ASSERT_TRUE(File::write(fs, record("b"), state));
  ASSERT_TRUE(File::write(fs, record("a"), state));
  // A good record under the wrong file name, an oversize file, a link.
  writeFile(state + "/output-volume-snapshot-0000000000000000", *record("c").serialized());
  writeFile(state + "/output-volume-snapshot-1111111111111111", std::string(5000, 'x'));
  // The link leads to the good record of "a". Were it followed, its text would be a record under
  // the wrong file name and land in `damaged`; its place in `unreadable` shows that the listing
  // does not follow it.
  ASSERT_EQ(::symlink(File::path(state, "a").c_str(),
                      (state + "/output-volume-snapshot-2222222222222222").c_str()),
            0);
  // This name fails the snapshot pattern, so the file must appear in none of the three lists, not
  // even as damaged.
  writeFile(state + "/unrelated", "pid=7");

  const File::Listing listing = File::list(fs, state);
  EXPECT_FALSE(listing.directoryUnreadable);
  // Stops the test here on a wrong count, since the next statement indexes both records.
  ASSERT_EQ(listing.records.size(), 2u);
  // Ascending file-name order: "a" and "b" hash to names in this order.
  std::vector<std::string> uids{listing.records[0].deviceUID, listing.records[1].deviceUID};
  // The order follows the digests, not the device names: SHA-256 of "b" begins with 3e and that of
  // "a" with ca, so "b" comes first.
  const std::vector<std::string> ascending = File::name("a") < File::name("b")
                                                 ? std::vector<std::string>{"a", "b"}
                                                 : std::vector<std::string>{"b", "a"};
  EXPECT_EQ(uids, ascending);
  EXPECT_EQ(listing.damaged,
            (std::vector<std::string>{state + "/output-volume-snapshot-0000000000000000",
                                      state + "/output-volume-snapshot-1111111111111111"}));
  EXPECT_EQ(listing.unreadable,
            (std::vector<std::string>{state + "/output-volume-snapshot-2222222222222222"}));
}

TEST(OutputDuckSnapshotFileTest, MissingFolderIsEmptyAndReadableAndAFileIsToo) {
  testing::TempDir temp;
  platform::FileSystem& fs = platform::FileSystem::posix();
  const File::Listing missing = File::list(fs, temp / "absent");
  EXPECT_FALSE(missing.directoryUnreadable);
  EXPECT_TRUE(missing.records.empty());
  // A regular file in the folder's place cannot hold snapshots, so it counts as having none
  // instead of as a folder that could not be read.
  writeFile(temp / "file", "x");
  EXPECT_FALSE(File::list(fs, temp / "file").directoryUnreadable);
}

TEST(OutputDuckSnapshotFileTest, FolderWithoutReadOrSearchPermissionIsUnreadable) {
  // On a real disk, root passes permission checks whatever the mode, so the outcome would depend
  // on the user running the test.
  platform::MemFileSystem fs;
  ASSERT_TRUE(fs.createDirectories("/state", 0700));
  // With a record stored before the mode changes, the empty list below is due to the permissions
  // and not to an empty folder.
  ASSERT_TRUE(File::write(fs, record(), "/state"));
  // 0300 allows writing and search but no read, so the names cannot be listed; 0600 allows reading
  // the names but no search, so the entries behind them cannot be opened. Either gap must set the
  // flag, so that a caller does not take the empty list to mean that no records exist.
  for (std::uint32_t mode : {0300u, 0600u}) {
    ASSERT_TRUE(fs.setMode("/state", mode));
    const File::Listing listing = File::list(fs, "/state");
    EXPECT_TRUE(listing.directoryUnreadable) << std::oct << mode;
    EXPECT_TRUE(listing.records.empty());
  }
}

}  // namespace
}  // namespace klovi::voice
