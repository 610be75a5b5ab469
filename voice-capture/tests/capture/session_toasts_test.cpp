// The session's wording: outcome toasts, issue and refusal details, the
// kept-audio toasts with their import offers, and the two presets.
#include "klovi/voice/capture/session_toasts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace klovi::voice {
namespace {

using Issue = QuickNoteDeliveryIssue;
using S = DictationInsertionStrategy;

// One row of a wording table: an outcome and the title and detail its toast must carry. The flags
// are not in the row because they are the same for a whole table, so each test checks them in its
// loop.
struct OutcomeCase {
  SessionOutcome outcome;
  std::string title;
  // std::nullopt means the toast must have no detail at all; an empty string would not compare
  // equal to it.
  std::optional<std::string> detail;
};

TEST(SessionToastsTest, EveryOutcomeBecomesItsLandedToast) {
  // The title tells where the text landed and the detail why it landed there. A note that fell
  // back to the app keeps the plain "Saved to Quick Notes" title, and only its detail names the
  // issue.
  const OutcomeCase cases[] = {
      {QuickNoteOutcome::savedToApp("/q/2026-12.md"), "Saved to Quick Notes", std::nullopt},
      {QuickNoteOutcome::savedToApp("/q/2026-12.md", Issue::pinnedNoteUnset()),
       "Saved to Quick Notes", "No pinned note is configured. Kept in the in-app inbox."},
      {QuickNoteOutcome::savedToVault("/vault/Inbox.md"), "Saved to /vault/Inbox.md", std::nullopt},
      {QuickNoteOutcome::savedToAppleNotes("Klovi Quick Notes"), "Saved to Klovi Quick Notes",
       std::nullopt},
      {QuickNoteOutcome::savedToNotion("Inbox page"), "Saved to Inbox page", std::nullopt},
      {QuickNoteOutcome::nothingHeard(), "Nothing heard", std::nullopt},
      {DictationInserted{"gedit"}, "Inserted into gedit", std::nullopt},
      {SavedInsteadOfInserting{EmptyText{}, "Quick Notes"}, "Saved to Quick Notes",
       "Nothing to insert \u2014 the text was saved to Quick Notes instead."},
  };
  // These flags hold for every row, the refused insertion included: its text was saved, so it
  // counts as neither an error nor a toast that has to stay.
  for (const OutcomeCase& c : cases) {
    const Toast toast = SessionToasts::toast(c.outcome);
    EXPECT_EQ(toast.title, c.title);
    // The title is added to the message because a detail mismatch alone would not point to the
    // row.
    EXPECT_EQ(toast.detail, c.detail) << c.title;
    EXPECT_FALSE(toast.isError);
    EXPECT_FALSE(toast.persistent);
    EXPECT_EQ(toast.keptAudioPath, std::nullopt);
    // True although no path is kept, so the flag says nothing about whether there is audio. It is
    // false below, where the caller passes false along with a path.
    EXPECT_TRUE(toast.keptPathRecorded);
    EXPECT_FALSE(toast.offersImport);
  }
}

// A note that went into a month file with a byte that is not UTF-8 says
// which file, where, and that the note is safe; the toast waits to be read.
TEST(SessionToastsTest, ANoteAfterABadByteNamesTheFileAndTheOffset) {
  // The path and the offset both have to turn up in the sentence, so 1234 here is the "1234"
  // expected there.
  const MonthFileNotice notice{"/q/2026-12.md", 1234};
  // The sentence is shared because the rows differ only in what stands before it: nothing, the
  // issue's detail, or the reason for saving instead of inserting. A single space joins the parts.
  const std::string said =
      "The note was added at the end of /q/2026-12.md, which is not valid UTF-8 at byte offset "
      "1234. The rest of the file was left as it is; a text editor can fix that byte.";
  const OutcomeCase cases[] = {
      {QuickNoteOutcome::savedToApp("/q/2026-12.md", std::nullopt, notice), "Saved to Quick Notes",
       said},
      {QuickNoteOutcome::savedToApp("/q/2026-12.md", Issue::pinnedNoteUnset(), notice),
       "Saved to Quick Notes", "No pinned note is configured. Kept in the in-app inbox. " + said},
      {SavedInsteadOfInserting{EmptyText{}, "Quick Notes", notice}, "Saved to Quick Notes",
       "Nothing to insert \u2014 the text was saved to Quick Notes instead. " + said},
  };
  for (const OutcomeCase& c : cases) {
    const Toast toast = SessionToasts::toast(c.outcome);
    EXPECT_EQ(toast.title, c.title);
    EXPECT_EQ(toast.detail, c.detail);
    EXPECT_FALSE(toast.isError);
    // This is the flag that differs from the plain outcomes above. The toast is still no error,
    // since the note was saved.
    EXPECT_TRUE(toast.persistent);
    EXPECT_EQ(toast.keptAudioPath, std::nullopt);
  }
}

TEST(SessionToastsTest, EachIssueNamesWhyTheNoteStayedInTheApp) {
  using K = app::QuickNoteSendNaming::Kind;
  // Each row pairs an issue with its whole detail, because the parts vary. The Notion row ends
  // with "Kept in Klovi." and not with the inbox sentence. Not every cause reaches the user
  // either: "timed out" is quoted, while "EIO", "x" and "HTTP 502" are left out.
  const std::pair<Issue, std::string> cases[] = {
      {Issue::unknownMode("weekly2"),
       "Unrecognized destination mode \"weekly2\". Kept in the in-app inbox."},
      {Issue::vaultFallback(QuickNoteVaultError::vaultNotConfigured(), K::vault),
       "Choose your vault in Klovi first, then try again. Kept in the in-app inbox."},
      // The sentence already ends with a full stop: no second one.
      {Issue::vaultFallback(QuickNoteVaultError::insertFailed("/f/n.md", "EIO"), K::folder),
       "Couldn't write to your folder. Check that Klovi can reach it. Kept in the in-app inbox."},
      {Issue::vaultFallback(QuickNoteVaultError::periodicNoteCreateFailed("/v/q.md", "x"),
                            K::notes),
       "Couldn't create the note in your vault at /v/q.md. Kept in the in-app inbox."},
      // Without one it gains it.
      {Issue::vaultFallback(QuickNoteVaultError::pinnedNoteMissing("/v/Pinned.md"), K::vault),
       "The pinned note doesn't exist: /v/Pinned.md. Kept in the in-app inbox."},
      {Issue::appleNotesFallback("timed out"),
       "Couldn't write to Apple Notes (timed out). Kept in the in-app inbox."},
      {Issue::notionFallback("HTTP 502"), "Couldn't reach Notion. Kept in Klovi."},
      {Issue::pinnedNoteUnset(), "No pinned note is configured. Kept in the in-app inbox."},
      {Issue::destinationUnknown(),
       "Couldn't read your destination settings. Kept in the in-app inbox."},
  };
  // The whole string is compared, so a doubled or lost full stop between the reason and the
  // closing sentence fails the row.
  for (const auto& [issue, detail] : cases) EXPECT_EQ(SessionToasts::issueDetail(issue), detail);
}

TEST(SessionToastsTest, EachRefusalEndsWithWhereTheTextWent) {
  const DictationInsertionTarget gedit{"gedit", "org.gnome.gedit", 41};
  const DictationInsertionTarget kate{"kate", "org.kde.kate", 42};
  // A target with nothing filled in identifies no application. A change to it can't be worded as
  // "from gedit to ...", so the detail says the front app couldn't be confirmed.
  const DictationInsertionTarget placeholder{};
  // The second field is empty on purpose: the name and the pid 7 must be enough for the "changed
  // from ... to ..." wording.
  const DictationInsertionTarget onlyNamed{"the front app", std::nullopt, 7};
  // Each string is only the lead and stops after "saved to ", trailing space included, because the
  // loop appends the place. The strategies are listed in the order given, so {paste, typing} reads
  // "tried paste, typing". With PartlyTyped{4, 12}, "nothing was inserted" gives way to "only 4 of
  // 12 characters were inserted".
  const std::pair<DictationRefusal, std::string> cases[] = {
      {SecureInputRefusal{SecureFocusedField{"Firefox"}},
       "A password field had focus, so nothing was inserted \u2014 the text was saved to "},
      {SecureInputRefusal{SecureFrontApp{"KeePassXC"}},
       "KeePassXC had secure keyboard entry on, so nothing was inserted \u2014 the text was saved "
       "to "},
      {SecureInputRefusal{SecureSystemWide{"xscreensaver"}},
       "Secure keyboard entry was on system-wide (xscreensaver), so nothing was inserted \u2014 "
       "the text was saved to "},
      {SecureInputRefusal{SecureSystemWide{std::nullopt}},
       "Secure keyboard entry was on system-wide, so nothing was inserted \u2014 the text was "
       "saved to "},
      {NoStrategySucceeded{{S::paste, S::typing}},
       "Klovi couldn't insert the text (tried paste, typing) \u2014 it was saved to "},
      {NoStrategySucceeded{{}}, "Klovi couldn't insert the text (tried ) \u2014 it was saved to "},
      {FrontAppChanged{gedit, kate},
       "The app in front changed from gedit to kate while inserting, so nothing was inserted "
       "\u2014 the text was saved to "},
      {FrontAppChanged{gedit, placeholder},
       "Klovi couldn't confirm which app was in front while inserting, so nothing was inserted "
       "\u2014 the text was saved to "},
      // A pid makes the same name an identified application.
      {FrontAppChanged{onlyNamed, kate},
       "The app in front changed from the front app to kate while inserting, so nothing was "
       "inserted \u2014 the text was saved to "},
      {AccessibilityNotGranted{},
       "Dictation needs Accessibility access to type into other apps \u2014 the text was saved "
       "to "},
      {CaptureInProgress{},
       "Another capture was in progress, so nothing was inserted \u2014 the text was saved to "},
      // Typing had put in part of the text: the lead says how much.
      {FrontAppChanged{gedit, kate, PartlyTyped{4, 12}},
       "The app in front changed from gedit to kate while inserting, so only 4 of 12 characters "
       "were inserted \u2014 the text was saved to "},
      {SecureInputRefusal{SecureSystemWide{std::nullopt}, PartlyTyped{4, 12}},
       "Secure keyboard entry was on system-wide, so only 4 of 12 characters were inserted "
       "\u2014 the text was saved to "},
      {NoStrategySucceeded{{S::typing, S::paste, S::accessibility}, PartlyTyped{4, 12}},
       "Klovi couldn't insert the rest of the text (tried typing, paste, accessibility), so only "
       "4 of 12 characters were inserted \u2014 the text was saved to "},
  };
  for (const auto& [refusal, lead] : cases) {
    // The place is the caller's text put in unchanged: the CaptureInProgress row must end "the
    // text was saved to Inbox.md instead."
    EXPECT_EQ(SessionToasts::refusalDetail(refusal, "Inbox.md"), lead + "Inbox.md instead.");
  }
}

TEST(SessionToastsTest, KeptAudioToastsOfferImportOnlyForARecording) {
  const QuickNoteSessionCopy& copy = QuickNoteSessionCopy::quickNote();
  QuickNoteCaptureError timeout =
      QuickNoteCaptureError::of(QuickNoteCaptureError::Kind::finalizeTimeout);
  // The kept path is a folder here, not an audio file. The last case below rests on that
  // difference.
  timeout.keptDir = "/tmp/klovi-quicknote-1";

  // The arguments are the error, the kept path, the feature's wording and whether the path was
  // recorded. The last one comes back as the toast's keptPathRecorded.
  const Toast transcription = SessionToasts::keptAudioToast(
      QuickNoteTranscriptionFailure{"/tmp/a.m4a", "The engine crashed."}, "/tmp/a.m4a", copy, true);
  // This case compares a whole toast, so the failure's own reason, the advice after it, the path
  // and the flags are checked together. The cases below check the fields that matter to them.
  EXPECT_EQ(
      transcription,
      Toast("Quick note not transcribed \u2014 audio kept",
            "The engine crashed. Your recording is safe. Click Import to turn it into a note.",
            true, true, "/tmp/a.m4a", true, true));

  // The same path with the dictation wording and an unrecorded path: the title speaks of
  // inserting, and the import is still offered although keptPathRecorded is false.
  const Toast delivery =
      SessionToasts::keptAudioToast(QuickNoteDeliveryFailure{"/tmp/a.m4a", "Disk full."},
                                    "/tmp/a.m4a", QuickNoteSessionCopy::dictation(), false);
  EXPECT_EQ(delivery.title, "Dictation not inserted \u2014 audio kept");
  // The advice to free space or fix the folder comes before the Import step, because the failure
  // was in storing the note.
  EXPECT_EQ(delivery.detail,
            "Disk full. Free up disk space or fix the storage folder, then click "
            "Import to turn the recording into a note.");
  EXPECT_TRUE(delivery.offersImport);
  EXPECT_FALSE(delivery.keptPathRecorded);

  // The title comes from what went wrong with the recording. The path is still shown so the user
  // can find the folder, but there is no import.
  const Toast folder = SessionToasts::keptAudioToast(timeout, timeout.keptDir, copy, true);
  EXPECT_EQ(folder.title, "Recording didn't finish \u2014 audio kept");
  EXPECT_EQ(folder.keptAudioPath, timeout.keptDir);
  EXPECT_TRUE(folder.isError);
  EXPECT_TRUE(folder.persistent);
  EXPECT_FALSE(folder.offersImport);
}

TEST(SessionToastsTest, AnImportOfferNeedsAPath) {
  // Both calls ask for an import offer and differ only in the path. The constructor has to drop
  // the offer when there is no path.
  EXPECT_FALSE(Toast("t", std::nullopt, true, true, std::nullopt, true, true).offersImport);
  EXPECT_TRUE(Toast("t", std::nullopt, true, true, "/a.m4a", true, true).offersImport);
}

TEST(SessionToastsTest, AFailureMessageIsNeverEmpty) {
  // A known kind has its own sentence, while an other-error's message is passed through as it
  // stands.
  EXPECT_EQ(SessionToasts::message(
                QuickNoteCaptureError::of(QuickNoteCaptureError::Kind::meetingInProgress)),
            "A meeting recording is in progress \u2014 stop it before taking a quick note.");
  EXPECT_EQ(SessionToasts::message(VoiceCaptureOtherError{"The disk is gone."}),
            "The disk is gone.");
  // An empty message must be replaced by something readable. The exact words are left open, so
  // changing them doesn't break this test.
  EXPECT_FALSE(SessionToasts::message(VoiceCaptureOtherError{""}).empty());
}

TEST(SessionToastsTest, ThePresetsSpeakOfTheirFeature) {
  const QuickNoteSessionCopy& note = QuickNoteSessionCopy::quickNote();
  EXPECT_EQ(note.noun, "quick note");
  EXPECT_EQ(note.busyTitle, "Quick note already in progress");
  EXPECT_EQ(note.deliveringLabel, "Saving\u2026");
  EXPECT_EQ(note.cancelledDetail,
            "A meeting recording started \u2014 meetings take over the microphone, so this note "
            "wasn't saved.");
  // Guards against both features ending up with one wording, which would make a dictation toast
  // speak of a quick note.
  EXPECT_NE(note, QuickNoteSessionCopy::dictation());
  // These ready-made toasts take no preset, so their wording is the same for both features.
  EXPECT_EQ(Toast::tooQuick().detail,
            "That press was too quick to record \u2014 hold while you speak, then release.");
  EXPECT_EQ(Toast::launchEnded().title, "Nothing recorded");
  EXPECT_EQ(Toast::importStarted().detail, "Follow its progress in Recordings.");
}

}  // namespace
}  // namespace klovi::voice
