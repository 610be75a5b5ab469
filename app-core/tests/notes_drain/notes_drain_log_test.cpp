/*
 * Checks the wording of the drain's log lines and how they reach the file. The text tests call the
 * static builders and compare whole strings, while the file tests write through a log bound to a
 * temporary state folder and read the file back. Each file test first decides what sits at the
 * path, be it a file, nothing, a link or a folder, because a line is only appended to a regular
 * file that is already there.
 */
#include "klovi/app/notes_drain/notes_drain_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "klovi/platform/manual_clock.h"
#include "klovi/platform/unicode.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Trigger = NotesDrainLog::Trigger;
using Outcome = NotesDrainAttemptOutcome;

// The R0 here appears in no expected line: the receipt that gets printed is the one passed
// separately to attemptText.
const NotesDrainCandidate kCandidate{.artifactId = "A1",
                                     .profileId = "notes",
                                     .receiptId = "R0",
                                     .connector = delivery::ConnectorType::appleNotes};

class NotesDrainLogTest : public ::testing::Test {
 protected:
  std::string read() const { return klovi::testing::readFile(path_); }

  // Declared first because path_ and log_ are initialised from it, and members are built in
  // declaration order.
  klovi::testing::TempDir dir_;
  std::string path_ = dir_ / "transcribe.log";
  platform::ManualClock clock_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1'772'460'309))};
  // Gets only the folder, so path_ above has to name the same file the log picks inside it.
  NotesDrainLog log_ =
      NotesDrainLog::forStateDir(platform::FileSystem::posix(), clock_, dir_.path());
};

TEST_F(NotesDrainLogTest, AttemptTextsTable) {
  struct Case {
    Outcome outcome;
    std::optional<std::string> receipt;
    Trigger trigger;
    bool asNewNote;
    std::string expected;
  };
  const std::string fields = "artifact=A1 profile=notes connector=apple_notes";
  // A missing receipt prints as "none". The new-note flag changes the wording of a delivered line
  // only: the conflict row sets it and still reads "delivery failed". A failure's message comes
  // last, after a dash.
  const std::vector<Case> cases = {
      {Outcome::delivered(), "R7", Trigger::automatic, false,
       "delivered " + fields + " receipt=R7 trigger=automatic"},
      {Outcome::delivered(), std::nullopt, Trigger::retry, true,
       "delivered as a new note " + fields + " receipt=none trigger=retry"},
      {Outcome::retryableFailure("busy"), "R8", Trigger::automatic, false,
       "delivery failed outcome=retryable " + fields + " receipt=R8 trigger=automatic \u2014 busy"},
      {Outcome::conflictFailure("changed"), "R8", Trigger::retry, true,
       "delivery failed outcome=conflict " + fields + " receipt=R8 trigger=retry \u2014 changed"},
      {Outcome::terminalFailure("gone"), std::nullopt, Trigger::automatic, false,
       "delivery failed outcome=terminal " + fields +
           " receipt=none trigger=automatic \u2014 gone"},
      {Outcome::permissionFailure("denied"), "R9", Trigger::automatic, false,
       "delivery failed outcome=permission " + fields +
           " receipt=R9 trigger=automatic \u2014 denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NotesDrainLog::attemptText(kCandidate, c.outcome, c.receipt, c.trigger, c.asNewNote),
              c.expected);
  }
  // The spaces around the searched field make it match as a whole word, not as part of a longer
  // value.
  NotesDrainCandidate notion = kCandidate;
  notion.connector = delivery::ConnectorType::notion;
  EXPECT_NE(NotesDrainLog::attemptText(notion, Outcome::delivered(), "R", Trigger::retry, false)
                .find(" connector=notion "),
            std::string::npos);
}

TEST_F(NotesDrainLogTest, ReconciledTexts) {
  EXPECT_EQ(NotesDrainLog::reconciledText(
                {"R1", "A1", true, delivery::RecoveryResolution::probedDelivered}),
            "reconciled an interrupted attempt artifact=A1 receipt=R1 status=delivered "
            "resolution=probed_delivered");
  // Without a resolution the field is left out altogether, not printed empty.
  EXPECT_EQ(NotesDrainLog::reconciledText({"R1", "A1", false, std::nullopt}),
            "reconciled an interrupted attempt artifact=A1 receipt=R1 status=failed");
}

TEST_F(NotesDrainLogTest, AppendsStampedOneLineEntriesToAnExistingLog) {
  klovi::testing::writeFile(path_, "pipeline line\n");
  // A newline, a line separator, a control character and a zero-width space each turn into one
  // space, which is why "third" is followed by two in the expected entry.
  log_.attempt(kCandidate, Outcome::retryableFailure("first\nsecond\u2028third\x01\xe2\x80\x8b"),
               "R7", Trigger::automatic, false);
  log_.reconciled({"R2", "A1", false, delivery::RecoveryResolution::indeterminate});
  const auto text = read();
  // The stamps are matched by shape only. As regex_match has to cover the whole text, the earlier
  // line must survive and nothing may follow the second entry.
  const std::regex shape(
      "pipeline line\n"
      "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[notes-drain\\] delivery failed "
      "outcome=retryable artifact=A1 profile=notes connector=apple_notes receipt=R7 "
      "trigger=automatic \u2014 first second third  \n"
      "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[notes-drain\\] reconciled an interrupted "
      "attempt artifact=A1 receipt=R2 status=failed resolution=indeterminate\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(NotesDrainLogTest, LongMessagesAreCutToTwoThousandScalars) {
  klovi::testing::writeFile(path_, "");
  const std::string message(2500, 'x');
  // The text is still whole at this point; the cut happens on writing, and the leading fields
  // count towards the 2000.
  const auto text = NotesDrainLog::attemptText(kCandidate, Outcome::terminalFailure(message), "R",
                                               Trigger::retry, false);
  log_.write(text);
  const auto line = read();
  // 16 is the length of the searched marker, so the body starts right after the stamp and tag.
  const auto body = line.substr(line.find("] [notes-drain] ") + 16);
  EXPECT_EQ(body,
            std::string(platform::unicode::firstScalars(text, 2000)) + " \u2026(truncated)\n");
  // Exactly the limit is not cut; scalars, not bytes, are counted.
  const std::string limit = std::string(1999, 'y') + "\u00e9";
  // 1999 letters plus one two-byte character make 2000 scalars in 2001 bytes, so a byte count
  // would cut this.
  EXPECT_EQ(NotesDrainLog::lineText(limit), limit);
  // One scalar too many: 2000 are kept, and the 13 are the suffix, a space, the ellipsis and
  // "(truncated)".
  EXPECT_EQ(platform::unicode::scalarCount(NotesDrainLog::lineText(limit + "z")), 2000u + 13u);
}

TEST_F(NotesDrainLogTest, NeverCreatesTheLogOrWritesThroughALink) {
  log_.write("nothing");
  EXPECT_FALSE(std::filesystem::exists(path_));
  const std::string elsewhere = dir_ / "elsewhere.log";
  // The link's target exists and is a regular file, so a write that followed the link would show
  // up as content here.
  klovi::testing::writeFile(elsewhere, "");
  std::filesystem::create_symlink(elsewhere, path_);
  log_.write("nothing");
  EXPECT_EQ(klovi::testing::readFile(elsewhere), "");
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  log_.write("nothing");  // not a regular file: dropped, no failure
}

}  // namespace
}  // namespace klovi::app
