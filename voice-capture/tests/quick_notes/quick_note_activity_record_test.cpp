// The quick-note activity record's bytes from tables, written to and read
// from a real state folder; and the activation mode as the settings give it.
#include "klovi/voice/quick_notes/quick_note_activity_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using Record = QuickNoteActivityRecord;
using std::chrono::seconds;

// The cast to the clock's integer ticks truncates, so `at` keeps a fraction of a second as far as
// the double carries it. The input has to fit the clock's range, since a cast past its end would
// overflow.
Record::TimePoint at(double s) {
  return Record::TimePoint(
      std::chrono::duration_cast<Record::TimePoint::duration>(std::chrono::duration<double>(s)));
}
// Binary mode keeps the bytes exact for comparison. A file that can't be opened reads as an empty
// string, so a missing record fails the comparison instead of throwing.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(QuickNoteActivityRecordTest, SerialisesPresentFieldsInOrder) {
  EXPECT_EQ(
      (Record{Record::Kind::dictation, 42, std::nullopt, std::nullopt, std::nullopt}).serialized(),
      "kind=dictation\nrecorder=42\n");
  // The start time's .9 is cut, not rounded: 1700000000.9 is written as 1700000000, not
  // 1700000001.
  EXPECT_EQ(
      (Record{Record::Kind::quickNote, 42, at(1700000000.9), 7, at(1700000100)}).serialized(),
      "kind=quicknote\nrecorder=42\nrecorder_started_at=1700000000\nby_pid=7\nat=1700000100\n");
  // Times without a whole-second form leave their lines out.
  EXPECT_EQ((Record{Record::Kind::quickNote, 42, at(0), 7, at(-5)}).serialized(),
            "kind=quicknote\nrecorder=42\nby_pid=7\n");
  // The system clock's nanoseconds end in 2262, short of the 9999999999
  // bound, so the far end is taken as late as the clock goes.
  EXPECT_EQ(Record::epochSeconds(at(9000000000.75)), 9000000000);
  // Half a second cuts down to 0, and 0 counts as no time at all, just as `at(0)` lost its line
  // above.
  EXPECT_EQ(Record::epochSeconds(at(0.5)), std::nullopt);
}

TEST(QuickNoteActivityRecordTest, ParsesByItsRules) {
  const Record full{Record::Kind::quickNote, 42, at(1700000000), 7, at(1700000100)};
  // An empty `record` means the whole text is refused, as opposed to a record with some fields
  // missing.
  struct Case {
    const char* text;
    std::optional<Record> record;
  };
  // Kind and recorder are required: a kind in the wrong case, or a recorder outside 1 to
  // 2147483647, refuses everything. The other fields fail singly: a bad by_pid, an eleven-digit
  // time or non-ASCII bytes only empty that field. Blanks around keys and values are trimmed,
  // lines without a key or an equals sign are skipped, and a later bad kind doesn't undo the
  // first. A plus sign passes for recorder but not for a time.
  const Case cases[] = {
      {"kind=quicknote\nrecorder=42\nrecorder_started_at=1700000000\nby_pid=7\nat=1700000100\n",
       full},
      {" kind \t= quicknote \n\n recorder=+42\n=x\nnoequals\nrecorder_started_at=1700000000\n"
       "by_pid=7\nat=1700000100\nkind=bogus\n",
       full},
      {"kind=Quicknote\nrecorder=42\n", std::nullopt},
      {"kind=dictation\nrecorder=0\n", std::nullopt},
      {"kind=dictation\nrecorder=-4\n", std::nullopt},
      {"kind=dictation\nrecorder=2147483648\n", std::nullopt},
      {"recorder=42\n", std::nullopt},
      {"kind=dictation\n", std::nullopt},
      {"kind=dictation\nrecorder=42\nby_pid=abc\nrecorder_started_at=17000000001\nat=+5\n",
       Record{Record::Kind::dictation, 42, std::nullopt, std::nullopt, std::nullopt}},
      {"kind=dictation\nrecorder=42\nrecorder_started_at=\xd9\xa1\n",
       Record{Record::Kind::dictation, 42, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(Record::parse(c.text), c.record) << c.text;
}

TEST(QuickNoteActivityRecordTest, WriteReadAndClearInAStateFolder) {
  klovi::testing::TempDir dir;
  // This local shares its name with the namespace alias. `fs::exists` below still compiles because
  // lookup before `::` ignores variables.
  platform::FileSystem& fs = platform::FileSystem::posix();
  EXPECT_EQ(Record::read(fs, dir.path()), std::nullopt);
  ASSERT_TRUE(
      Record::write(fs, dir.path(), Record::Kind::dictation, 42, std::nullopt, 7, at(1700000100)));
  EXPECT_EQ(Record::path(dir.path()), dir / "quicknote-activity");
  EXPECT_EQ(readAll(dir / "quicknote-activity"),
            "kind=dictation\nrecorder=42\nby_pid=7\nat=1700000100\n");
  // The round trip is equal only because the time is a whole second; a fraction would be lost in
  // the file.
  EXPECT_EQ(Record::read(fs, dir.path()),
            (Record{Record::Kind::dictation, 42, std::nullopt, 7, at(1700000100)}));
  // Refused writes leave the file as it was.
  EXPECT_FALSE(Record::write(fs, dir.path(), Record::Kind::quickNote, 0, std::nullopt, 7, at(5)));
  EXPECT_FALSE(Record::write(fs, dir.path(), Record::Kind::quickNote, -3, std::nullopt, 7, at(5)));
  // A time of 0 refuses the whole write here, while `serialized()` merely leaves out its line.
  EXPECT_FALSE(Record::write(fs, dir.path(), Record::Kind::quickNote, 9, std::nullopt, 7, at(0)));
  EXPECT_EQ(readAll(dir / "quicknote-activity"),
            "kind=dictation\nrecorder=42\nby_pid=7\nat=1700000100\n");
  Record::clear(fs, dir.path());
  EXPECT_FALSE(fs::exists(dir / "quicknote-activity"));
  Record::clear(fs, dir.path());  // already gone
  // A link in its place is not followed.
  std::ofstream(dir / "elsewhere") << "kind=dictation\nrecorder=42\n";
  // The link's target holds a valid record, so an empty result can only come from refusing the
  // link.
  fs::create_symlink(dir / "elsewhere", dir / "quicknote-activity");
  EXPECT_EQ(Record::read(fs, dir.path()), std::nullopt);
}

TEST(QuickNoteActivationTest, ResolvesValuesAndWarnsOnUnknownOnes) {
  using Mode = QuickNoteActivationMode;
  // Longer than the 60 characters a warning quotes, so the expected text is cut there and ends in
  // an ellipsis.
  const std::string longValue(100, 'x');
  struct Case {
    std::optional<std::string> raw;
    ResolvedActivation resolved;
  };
  // Values are trimmed and matched without regard to case. A blank one counts as unset and gives
  // toggle silently; only an unknown word warns, quoted in its trimmed form.
  const Case cases[] = {
      {std::nullopt, {Mode::toggle, "toggle", std::nullopt}},
      {" \t\n", {Mode::toggle, "toggle", std::nullopt}},
      {"  HOLD ", {Mode::hold, "hold", std::nullopt}},
      {"toggle", {Mode::toggle, "toggle", std::nullopt}},
      {" press ",
       {Mode::toggle, "toggle", "\"press\" isn't a valid activation mode. Using toggle instead."}},
      {longValue,
       {Mode::toggle, "toggle",
        "\"" + std::string(60, 'x') +
            "\u2026\" isn't a valid activation mode. Using toggle instead."}},
  };
  for (const Case& c : cases) {
    // The view borrows from `c.raw`, which outlives the call; an unset value must stay unset, not
    // become an empty string.
    EXPECT_EQ(QuickNoteActivationResolver::resolve(c.raw ? std::optional<std::string_view>(*c.raw)
                                                         : std::nullopt),
              c.resolved)
        << c.raw.value_or("<none>");
  }
  // This function takes only the exact lowercase word, so the case folding seen above belongs to
  // `resolve`.
  EXPECT_EQ(activationModeFromRaw("Hold"), std::nullopt);
  EXPECT_EQ(activationModeFromRaw("hold"), Mode::hold);
}

TEST(QuickNoteActivationTest, TheProcessEnvironmentWinsUnlessEmpty) {
  klovi::testing::TempDir dir;
  const std::string settings = dir / "klovi.env";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(settings) << "KLOVI_QUICKNOTE_ACTIVATION=hold\n";
  platform::FixedEnvironment system({{"HOME", dir.path()}}, dir.path());
  library::RefusalLog refusals([](std::string_view) {});
  platform::FileSystem& fs = platform::FileSystem::posix();
  auto resolve = [&](const std::map<std::string, std::string>& env) {
    return QuickNoteActivationResolver::resolve(settings, env, fs, system, refusals).mode;
  };
  EXPECT_EQ(resolve({}), QuickNoteActivationMode::hold);
  EXPECT_EQ(resolve({{"KLOVI_QUICKNOTE_ACTIVATION", "toggle"}}), QuickNoteActivationMode::toggle);
  // An empty variable falls through to the file's hold; had it counted as a blank value, the
  // result would be toggle.
  EXPECT_EQ(resolve({{"KLOVI_QUICKNOTE_ACTIVATION", ""}}), QuickNoteActivationMode::hold);
  // A missing settings file is no error: the default comes back without a warning.
  EXPECT_EQ(QuickNoteActivationResolver::resolve(dir / "missing.env", {}, fs, system, refusals),
            (ResolvedActivation{QuickNoteActivationMode::toggle, "toggle", std::nullopt}));
}

}  // namespace
}  // namespace klovi::voice
