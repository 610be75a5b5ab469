// JoinRecordings in process: names, timestamps, claims and note stubs on the
// in-memory file system; real recordings through the real one, with faults
// injected where the joined file is written or named.
#include "klovi/engine/join_recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "join_audio.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine::JoinRecordings {
namespace {

namespace stdfs = std::filesystem;
using platform::FaultInjectingFileSystem;
using Op = FaultInjectingFileSystem::Op;

class JoinRecordingsTest : public ::testing::Test {
 protected:
  // Time zone, random seed and the number 4242 are fixed, so a run can be repeated. Logged lines
  // are copied into log_, since a string_view need not outlive the call.
  Context context(platform::FileSystem& fs) {
    return Context{fs,      env_,
                   random_, platform::TimeZone::utc(),
                   4242,    [this](std::string_view line) { log_.emplace_back(line); }};
  }

  // The folder comes first because the write needs its parent. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void put(platform::FileSystem& fs, const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(fs.createDirectories(platform::parentPath(path)));
    ASSERT_TRUE(platform::writeFileAtomically(fs, path, bytes));
  }

  platform::FixedEnvironment env_{{{"HOME", "/home/me"}}};
  platform::SeededRandom random_{7};
  platform::MemFileSystem mem_;
  std::vector<std::string> log_;
};

// The time stamp has to open the name; other text may follow it, as in "00-00-00 extra". Days are
// checked against the calendar: 29 February passes for 2024 but not for 2025, nor for 1900, which
// is no leap year. Seconds 60 and 61 are accepted and run into the next minute, so 10-00-60 is
// 1741082400 + 60, while 62 is refused.
TEST_F(JoinRecordingsTest, FileNameStemsAreReadAsLocalTime) {
  struct Case {
    const char* name;
    std::optional<double> seconds;  // UTC
  };
  for (const Case& c : std::initializer_list<Case>{{"2025-03-04_10-00-02.m4a", 1741082402},
                                                   {"2025-03-04_10-00-02", 1741082402},
                                                   {"2024-02-29_00-00-00 extra.m4a", 1709164800},
                                                   {"2025-03-04_10-00-60.m4a", 1741082460},
                                                   {"2025-03-04_10-00-61.m4a", 1741082461},
                                                   {"2025-13-01_10-00-00.m4a", std::nullopt},
                                                   {"2025-02-30_10-00-00.m4a", std::nullopt},
                                                   {"2025-02-29_10-00-00.m4a", std::nullopt},
                                                   {"1900-02-29_10-00-00.m4a", std::nullopt},
                                                   {"2025-04-31_10-00-00.m4a", std::nullopt},
                                                   {"2025-03-04_24-00-00.m4a", std::nullopt},
                                                   {"2025-03-04_10-60-00.m4a", std::nullopt},
                                                   {"2025-03-04_10-00-62.m4a", std::nullopt},
                                                   {"0000-03-04_10-00-00.m4a", std::nullopt},
                                                   {"2025-03-04 10-00-00.m4a", std::nullopt},
                                                   {"2025-03-0410-00-00.m4a", std::nullopt},
                                                   {"2025-03-04_10-0-00.m4a", std::nullopt},
                                                   {"meeting.m4a", std::nullopt}}) {
    // A name can fail in either step: timestampStem finds no stem, or parseStem finds that the
    // stem is no valid time. Both count as no value here.
    const auto stem = timestampStem(c.name);
    const auto seconds = stem ? parseStem(*stem, platform::TimeZone::utc()) : std::nullopt;
    EXPECT_EQ(seconds, c.seconds) << c.name;
  }
  auto berlin = platform::TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  // Berlin is two hours ahead of UTC in July, so noon there is 10:00 UTC. A fixed winter offset
  // would be an hour out.
  EXPECT_EQ(parseStem("2025-07-01_12-00-00", *berlin), 1751364000);
}

TEST_F(JoinRecordingsTest, TheJoinedNameFollowsTheEarliestInputAndSkipsTakenNames) {
  Context ctx = context(mem_);
  // The contents are no audio: the joined name depends on file names and modification times alone.
  put(mem_, "/in/2025-03-04_10-00-02.m4a", "a");
  put(mem_, "/in/2025-03-04_09-58-40.m4a", "b");
  put(mem_, "/in/2025-13-01_10-00-00.m4a", "bad month");
  // 1741000000 is 2025-03-03 11:06:40 in UTC, earlier than both valid stems, so this file decides
  // the name once its time is used.
  ASSERT_TRUE(mem_.setModified("/in/2025-13-01_10-00-00.m4a",
                               std::chrono::system_clock::from_time_t(1741000000)));
  ASSERT_TRUE(mem_.createDirectories("/rec", 0777));
  // The later recording is listed first, which shows that the name follows the earliest time and
  // not the first argument.
  const std::vector<std::string> two = {"/in/2025-03-04_10-00-02.m4a",
                                        "/in/2025-03-04_09-58-40.m4a"};
  EXPECT_EQ(joinedName(two, "/rec", ctx), "/rec/2025-03-04_09-58-40_joined.m4a");
  put(mem_, "/rec/2025-03-04_09-58-40_joined.m4a", "");
  // The link points nowhere, so a check that follows links would call the name free. It has to
  // count as taken, which moves the result on to -3.
  ASSERT_TRUE(mem_.symlink("/nowhere", "/rec/2025-03-04_09-58-40_joined-2.m4a"));
  EXPECT_EQ(joinedName(two, "/rec", ctx), "/rec/2025-03-04_09-58-40_joined-3.m4a");

  // A stem that is no date falls back to the modification time, for the
  // name and for the order.
  EXPECT_EQ(joinedName({two[0], "/in/2025-13-01_10-00-00.m4a"}, "/rec", ctx),
            "/rec/2025-03-03_11-06-40_joined.m4a");
  const Timestamp fallback = timestamp("/in/2025-13-01_10-00-00.m4a", ctx);
  EXPECT_EQ(fallback.text, "2025-03-03_11-06-40");
  EXPECT_EQ(fallback.sortKey, 1741000000);
}

TEST_F(JoinRecordingsTest, MarkerAndStubHaveTheirExactForm) {
  // The extra 900 milliseconds are dropped, not rounded up: marker and stub both stay at second
  // 02.
  const auto date =
      std::chrono::system_clock::from_time_t(1741082402) + std::chrono::milliseconds(900);
  EXPECT_EQ(pendingMarker(date, 31337), "TRANSCRIPT_PENDING_JOINED_1741082402_31337");
  // The marker sits in an HTML comment, so it can be found in the file but does not show in the
  // rendered note.
  EXPECT_EQ(noteStub("TRANSCRIPT_PENDING_JOINED_1741082402_31337", date, platform::TimeZone::utc()),
            "> \U0001F9F7 **Joined recording** \u2014 2025-03-04 10:00:02\n"
            "<!-- TRANSCRIPT_PENDING_JOINED_1741082402_31337 -->\n");
  // Half a second before the epoch is rounded down to -1, which gives 23:59:59 of the day before.
  // Cutting towards zero would give 1970.
  EXPECT_EQ(formatLocal("yyyy-MM-dd_HH-mm-ss", -0.5, platform::TimeZone::utc()),
            "1969-12-31_23-59-59");
  // NaN has no calendar date and is formatted as the epoch.
  EXPECT_EQ(formatLocal("yyyy", std::nan(""), platform::TimeZone::utc()), "1970");
}

TEST_F(JoinRecordingsTest, NoteStubsLandBesideTakenNamesAndNeverReplace) {
  Context ctx = context(mem_);
  struct Case {
    const char* requested;
    std::vector<const char*> taken;
    const char* written;
  };
  // The number goes before the last extension, so a.b.md becomes a.b-2.md, and at the end of a
  // name without one. Missing folders are made on the way.
  for (const Case& c : std::initializer_list<Case>{
           {"/v/Meeting.md", {}, "/v/Meeting.md"},
           {"/v/Meeting.md", {"/v/Meeting.md"}, "/v/Meeting-2.md"},
           {"/v/Meeting.md", {"/v/Meeting.md", "/v/Meeting-2.md"}, "/v/Meeting-3.md"},
           {"/v/Plan", {"/v/Plan"}, "/v/Plan-2"},
           {"/v/new/folder/a.b.md", {}, "/v/new/folder/a.b.md"},
           {"/v/a.b.md", {"/v/a.b.md"}, "/v/a.b-2.md"}}) {
    for (const char* taken : c.taken) put(mem_, taken, "keep");
    auto written = writeNoteExclusively("stub\n", c.requested, ctx);
    ASSERT_TRUE(written) << c.requested;
    EXPECT_EQ(*written, c.written);
    EXPECT_EQ(*platform::readFile(mem_, c.written), "stub\n");
    // The files that held the names must still have their own content, since a stub takes the next
    // free name and does not overwrite.
    for (const char* taken : c.taken) EXPECT_EQ(*platform::readFile(mem_, taken), "keep");
    const auto entries = mem_.listDirectory(platform::parentPath(c.requested));
    ASSERT_TRUE(entries);
    // The stub's temporary file has to be gone after success too, under whatever random name it
    // had.
    for (const auto& entry : *entries) {
      EXPECT_FALSE(entry.name.starts_with(".klovi-join-note-")) << entry.name;
    }
    // The cases share one file system and reuse /v/Meeting.md, so each has to clear its names for
    // the next.
    ASSERT_TRUE(mem_.unlink(c.written));
    for (const char* taken : c.taken) ASSERT_TRUE(mem_.unlink(taken));
  }

  put(mem_, "/full/Meeting.md", "");
  // Meeting.md and the numbers 2 to 256 make 256 taken names, which is where the search gives up.
  // The count below then shows that neither a stub nor a temporary file was added.
  for (int n = 2; n <= 256; ++n) put(mem_, "/full/Meeting-" + std::to_string(n) + ".md", "");
  auto none = writeNoteExclusively("stub\n", "/full/Meeting.md", ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(describe(none.error()), "join failed: no free name beside /full/Meeting.md");
  EXPECT_EQ(mem_.listDirectory("/full")->size(), 256u);

  put(mem_, "/blocked", "a file where the folder should be");
  auto blocked = writeNoteExclusively("stub\n", "/blocked/Meeting.md", ctx);
  ASSERT_FALSE(blocked);
  // A folder that cannot be used is reported as the file system's own error, unlike the full
  // folder above, so a caller can tell the two apart.
  EXPECT_TRUE(std::holds_alternative<platform::Error>(blocked.error()));
}

TEST_F(JoinRecordingsTest, VaultRootIsTheNearestFolderWithObsidianSettings) {
  // One vault lies inside another: a note below Inner belongs to Inner, the first match on the way
  // up, and not to the outer one.
  ASSERT_TRUE(mem_.createDirectories("/home/me/Vault/.obsidian", 0777));
  ASSERT_TRUE(mem_.createDirectories("/home/me/Vault/Team/Inner/.obsidian", 0777));
  // A plain file with this name does not make its folder a vault, so the search goes on to the
  // root and finds none.
  put(mem_, "/home/me/Other/.obsidian", "a file, not a folder");
  EXPECT_EQ(vaultRoot("/home/me/Vault/Meetings/a.md", mem_), "/home/me/Vault");
  EXPECT_EQ(vaultRoot("/home/me/Vault/a.md", mem_), "/home/me/Vault");
  EXPECT_EQ(vaultRoot("/home/me/Vault/Team/Inner/x/a.md", mem_), "/home/me/Vault/Team/Inner");
  EXPECT_EQ(vaultRoot("/home/me/Other/a.md", mem_), std::nullopt);
  EXPECT_EQ(vaultRoot("/a.md", mem_), std::nullopt);
}

TEST_F(JoinRecordingsTest, DefaultPlacementFollowsTheMeetingDestination) {
  Context ctx = context(mem_);
  ASSERT_TRUE(mem_.createDirectories("/home/me/Vault/.obsidian", 0777));
  const std::string config = "/home/me/.config/klovi/destinations.json";
  const std::map<std::string, std::string> env = {{"HOME", "/home/me"}};
  // Rewrites the configuration with the same two profiles and changes only the default meeting
  // profile and the vault path, so each call below tests one choice.
  auto write = [&](const std::string& meeting, const std::string& vault) {
    put(mem_, config,
        R"({"v":1,"defaults":{"meeting":")" + meeting + R"("},"profiles":[)" +
            R"({"profile_id":"vault","connector":"obsidian","display_name":"Vault",)" +
            R"("config":{"vault_path":")" + vault + R"("}},)" +
            R"({"profile_id":"notion","connector":"notion","display_name":"Team wiki",)" +
            R"("config":{"data_source_id":"0123456789abcdef0123456789abcdef"}}]})");
  };
  const std::string note = "/home/me/Notes/Meeting.md";
  // There is no configuration file yet. The requested path is kept, and the log check further down
  // shows that this is not worth a message.
  EXPECT_EQ(defaultPlacement(note, env, ctx), (DefaultPlacement{false, note}));
  // A profile for the notion connector gives true together with its display name, not a path.
  write("notion", "/home/me/Vault");
  EXPECT_EQ(defaultPlacement(note, env, ctx), (DefaultPlacement{true, "Team wiki"}));
  // For a vault only the file name of the requested note is kept; it goes into the inbox folder of
  // the vault.
  write("vault", "/home/me/Vault");
  EXPECT_EQ(defaultPlacement(note, env, ctx),
            (DefaultPlacement{false, "/home/me/Vault/inbox/Meeting.md"}));
  EXPECT_TRUE(log_.empty());
  // No profile has this id. The note goes where it was asked for, as without a configuration, but
  // now a message says why.
  write("elsewhere", "/home/me/Vault");
  EXPECT_EQ(defaultPlacement(note, env, ctx), (DefaultPlacement{false, note}));
  EXPECT_EQ(log_.back(), config +
                             " names no meeting destination \u2014 writing the note with a "
                             "marker, as before");
  // Unreadable JSON gives the same fallback with another message, so a broken file does not stop
  // the note.
  put(mem_, config, "{");
  EXPECT_EQ(defaultPlacement(note, env, ctx), (DefaultPlacement{false, note}));
  EXPECT_TRUE(log_.back().starts_with("could not read " + config + " (")) << log_.back();
}

// Real recordings, joined through the real file system with faults.
class JoinFilesTest : public JoinRecordingsTest {
 protected:
  std::string record(const std::string& name, const testing::Recording& recipe) {
    return testing::makeRecording(dir_, name, recipe);
  }
  JoinFilesTest() { stdfs::create_directory(folder_); }

  // Two short two-track recordings, read through `ctx`.
  std::vector<Input> twoInputs(Context& ctx) {
    const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 2, .toneAt = 1});
    const std::string b = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
    auto inputs = readInputs({a, b}, ctx);
    EXPECT_TRUE(inputs) << inputs.error().description();
    // On failure the list is empty, so callers check for two inputs before they go on to join.
    return inputs ? *inputs : std::vector<Input>{};
  }
  std::vector<std::string> hiddenIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // The prefix covers the temporary files of a join and of a note stub, so one helper can look
      // for both.
      if (name.starts_with(".klovi-join")) out.push_back(name);
    }
    return out;
  }

  klovi::testing::TempDir temp_;
  // dir_ and folder_ are built from temp_ and have to stay declared after it.
  stdfs::path dir_ = temp_.path();
  std::string folder_ = temp_.path() + "/rec";
};

// Drops the second track of the joined file as its header is written: its
// "trak" box becomes a "free" one, which readers pass over.
class TrackDroppingFileSystem final : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  [[nodiscard]] std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    auto file = target().open(path, options);
    // Only a temporary join file opened for writing is wrapped. The inputs and the later reading
    // of the result pass through unchanged, so the loss is really in the file on disk.
    if (!file || !platform::baseName(path).starts_with(".klovi-join-") || !options.write) {
      return file;
    }
    return std::unique_ptr<platform::File>(new Dropping(std::move(*file)));
  }

 private:
  class Dropping final : public platform::FileWrapper {
   public:
    using FileWrapper::FileWrapper;
    [[nodiscard]] std::expected<void, platform::Error> writeAt(std::uint64_t offset,
                                                               std::string_view data) override {
      // The data is a read-only view, so it is changed in a copy. The edit needs the header with
      // both tracks in one write; other writes go on as they are.
      std::string bytes(data);
      const std::size_t moov = bytes.find("moov");
      const std::size_t first = moov == std::string::npos ? moov : bytes.find("trak", moov);
      const std::size_t second = first == std::string::npos ? first : bytes.find("trak", first + 4);
      // Both names are four bytes long, so box sizes and offsets stay right and the file is still
      // well formed, with one track fewer.
      if (second != std::string::npos) bytes.replace(second, 4, "free");
      return FileWrapper::writeAt(offset, bytes);
    }
  };
};

TEST_F(JoinFilesTest, AStreamLostInTheWrittenFileAbortsTheJoin) {
  TrackDroppingFileSystem dropping(platform::FileSystem::posix());
  Context ctx = context(dropping);
  auto inputs = twoInputs(ctx);
  ASSERT_EQ(inputs.size(), 2u);
  auto joined = join(inputs, folder_, ctx);
  ASSERT_FALSE(joined);
  // The inputs have two tracks each and the written file is found to have one. The join compares
  // the counts before it gives the file its final name, as the empty folder below shows.
  EXPECT_EQ(joined.error(), JoinError::trackCountDropped(2, 1));
  EXPECT_EQ(joined.error().description(),
            "stream count dropped from 2 to 1 \u2014 diarization would break; aborting");
  EXPECT_EQ(joined.error().exitCode(), 3);
  EXPECT_TRUE(stdfs::is_empty(folder_));
}

TEST_F(JoinFilesTest, WithoutAnExclusiveRenameTheNameIsClaimedByExclusiveCreate) {
  // The first name is taken, so the fallback has to find the collision itself and move on to -2
  // without touching this file.
  klovi::testing::writeFile(folder_ + "/2025-03-04_10-00-00_joined.m4a", "earlier");
  FaultInjectingFileSystem noExclusiveRename(platform::FileSystem::posix());
  noExclusiveRename.failAlways(Op::renameNoReplace, EOPNOTSUPP);
  Context ctx = context(noExclusiveRename);
  auto inputs = twoInputs(ctx);
  ASSERT_EQ(inputs.size(), 2u);
  // Cleared after the inputs are read, so the count below covers the join alone.
  log_.clear();
  auto joined = join(inputs, folder_, ctx);
  ASSERT_TRUE(joined) << joined.error().description();
  EXPECT_EQ(joined->path, folder_ + "/2025-03-04_10-00-00_joined-2.m4a");
  EXPECT_EQ(joined->streamCount, 2);
  // The recordings are set end to end, 2 + 2 seconds. The three minutes between their names are
  // not filled with silence.
  EXPECT_NEAR(joined->durationSeconds, 4, 0.05);
  EXPECT_EQ(klovi::testing::readFile(folder_ + "/2025-03-04_10-00-00_joined.m4a"), "earlier");
  EXPECT_TRUE(hiddenIn(folder_).empty());
  const std::string fallback = folder_ +
                               " does not support an exclusive rename (Operation not supported) "
                               "\u2014 claiming the name with an exclusive create instead";
  // Two names were tried but the message stands once: after the first refusal the rest of the
  // sequence keeps to the exclusive create.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), fallback), 1) << ::testing::PrintToString(log_);

  // The note stub's claims fall back the same way, once per sequence.
  klovi::testing::writeFile(temp_.path() + "/Meeting.md", "mine");
  log_.clear();
  auto note = writeNoteExclusively("stub\n", temp_.path() + "/Meeting.md", ctx);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, temp_.path() + "/Meeting-2.md");
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_EQ(klovi::testing::readFile(temp_.path() + "/Meeting.md"), "mine");
}

TEST_F(JoinFilesTest, ARecordingCutShortJoinsWithTheAudioItHolds) {
  // A recorder that died in its third fragment (of a second each): the
  // two whole ones count.
  const std::string whole = record("whole.m4a", {.seconds = 6, .toneAt = 1, .fragmented = true});
  const std::string bytes = klovi::testing::readFile(whole);
  std::size_t third = 0;
  // Each round starts one byte past the last hit, so the third round ends at the third fragment's
  // header box.
  for (int i = 0; i < 3; ++i) third = bytes.find("moof", third + 1);
  ASSERT_NE(third, std::string::npos);
  const std::string cut = temp_.path() + "/2025-03-04_10-00-00.m4a";
  // The cut falls 40 bytes after the third fragment's mdat name. Its header is whole but most of
  // its audio is missing, so only the two seconds before it count.
  klovi::testing::writeFile(cut, bytes.substr(0, bytes.find("mdat", third) + 40));
  Context ctx = context(platform::FileSystem::posix());
  auto input = loadInput(cut, true, ctx);
  ASSERT_TRUE(input) << input.error().description();
  EXPECT_NEAR(input->span, 2, 0.05);
  const std::string b = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
  auto inputs = readInputs({cut, b}, ctx);
  ASSERT_TRUE(inputs);
  auto joined = join(*inputs, folder_, ctx);
  ASSERT_TRUE(joined) << joined.error().description();
  EXPECT_NEAR(joined->durationSeconds, input->span + 2, 0.05);
  const auto system = testing::decodedTrack(joined->path, 0);
  const auto onsets = testing::burstOnsets(system);
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_NEAR(onsets[0], 1, 0.05);
  // The second recording has its tone one second in and starts where the audio kept from the first
  // one ends, so its burst comes at span + 1. Any padding for the lost fragment would move it.
  EXPECT_NEAR(onsets[1], input->span + 1, 0.05);
}

TEST_F(JoinFilesTest, AFailedWriteLeavesNoTemporaryFileAndClaimsNoName) {
  FaultInjectingFileSystem full(platform::FileSystem::posix());
  Context ctx = context(full);
  auto inputs = twoInputs(ctx);
  ASSERT_EQ(inputs.size(), 2u);
  // The fault is switched on after the inputs are read, so that it can only hit the writing of the
  // joined file.
  full.failAlways(Op::write, ENOSPC);
  auto joined = join(inputs, folder_, ctx);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().kind(), JoinError::Kind::joinFailed);
  EXPECT_TRUE(joined.error().description().starts_with("join failed: "))
      << joined.error().description();
  // The folder is empty: the temporary file was removed, and no final name was claimed ahead of
  // the write.
  EXPECT_TRUE(stdfs::is_empty(folder_));
}

TEST_F(JoinFilesTest, AnAbandonedTemporaryFileIsSweptByTheNextJoin) {
  // Nobody holds a lock on this file, which marks it as abandoned.
  klovi::testing::writeFile(folder_ + "/.klovi-join-1-ABC.mp4", "left by a killed join");
  // One still being written by a live join stays.
  auto live = platform::FileSystem::posix().open(folder_ + "/.klovi-join-2-DEF.mp4",
                                                 {.write = true, .create = true});
  ASSERT_TRUE(live);
  // The lock lasts as long as the open handle, so live has to stay in scope until the join is
  // done.
  ASSERT_TRUE((*live)->tryLock());
  Context ctx = context(platform::FileSystem::posix());
  auto inputs = twoInputs(ctx);
  ASSERT_EQ(inputs.size(), 2u);
  ASSERT_TRUE(join(inputs, folder_, ctx));
  // Of two files with the same kind of name only the locked one is left: the sweep goes by the
  // lock, not by the name.
  EXPECT_EQ(hiddenIn(folder_), std::vector<std::string>{".klovi-join-2-DEF.mp4"});
}

}  // namespace
}  // namespace klovi::engine::JoinRecordings
