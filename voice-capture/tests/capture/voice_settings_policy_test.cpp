// The quick-notes settings tab's rules and texts, from tables of raw
// settings values.
#include "klovi/voice/capture/voice_settings_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace klovi::voice {
namespace {

using Policy = VoiceSettingsPolicy;

// The stored text is matched case-sensitively after spaces and tabs are trimmed, but a newline is
// not trimmed. So "\tnote" reads as note, while "Daily" and "weekly\n" match nothing and fall back
// to app.
TEST(VoiceSettingsPolicyTest, ModesReadBackAndChooseTheirFields) {
  const struct {
    std::string raw;
    QuickNoteMode mode;
  } reads[] = {
      {" daily ", QuickNoteMode::daily}, {"Daily", QuickNoteMode::app},
      {"", QuickNoteMode::app},          {"\tnote", QuickNoteMode::note},
      {"weekly", QuickNoteMode::weekly}, {"weekly\n", QuickNoteMode::app},
  };
  for (const auto& c : reads) EXPECT_EQ(Policy::mode(c.raw), c.mode) << c.raw;

  // The two fields exclude each other: a pinned path matters only to note, a folder only to the
  // dated modes, and app needs neither.
  const struct {
    QuickNoteMode mode;
    bool pinnedNote;
    bool folder;
  } fields[] = {
      {QuickNoteMode::app, false, false},
      {QuickNoteMode::note, true, false},
      {QuickNoteMode::daily, false, true},
      {QuickNoteMode::weekly, false, true},
  };
  for (const auto& c : fields) {
    EXPECT_EQ(Policy::showsPinnedNoteField(c.mode), c.pinnedNote) << rawValue(c.mode);
    EXPECT_EQ(Policy::showsFolderField(c.mode), c.folder) << rawValue(c.mode);
  }
}

// The path is judged only in note mode. The same bad values under daily, weekly or app give no
// issue, so a leftover pinned path does not trouble a user of another mode.
TEST(VoiceSettingsPolicyTest, OnlyANotePinnedToNoPathIsAnIssue) {
  const auto unset = QuickNoteDestinationIssue::pinnedNoteUnset();
  // Unusable paths all give the same issue as an empty one. "/" has nothing left after its leading
  // slash, and "Inbox/../../Quick.md" enters one folder but leaves two, so it ends above its
  // starting point. "/Inbox/Quick.md" is accepted because a name remains.
  const struct {
    QuickNoteMode mode;
    std::string pinnedNote;
    std::optional<QuickNoteDestinationIssue> issue;
  } cases[] = {
      {QuickNoteMode::note, "/", unset},
      {QuickNoteMode::note, "../Quick.md", unset},
      {QuickNoteMode::note, "", unset},
      {QuickNoteMode::note, "  \t", unset},
      {QuickNoteMode::note, "Inbox/../../Quick.md", unset},
      {QuickNoteMode::note, "Inbox/Quick.md", std::nullopt},
      {QuickNoteMode::note, "/Inbox/Quick.md", std::nullopt},
      {QuickNoteMode::daily, "/", std::nullopt},
      {QuickNoteMode::weekly, "", std::nullopt},
      {QuickNoteMode::app, "../x.md", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Policy::pinnedNoteIssue(c.mode, c.pinnedNote), c.issue)
        << rawValue(c.mode) << " " << c.pinnedNote;
  }
}

TEST(VoiceSettingsPolicyTest, ThePreviewNamesTheNoteOrNothingForTheStore) {
  using namespace std::chrono;
  // Thursday 5 March 2026, in ISO week 10.
  const Policy::Instant at = sys_days{year{2026} / March / 5} + hours{12};
  // A fixed zone keeps the expected dates the same on every machine, whatever its local time zone.
  const platform::TimeZone utc = platform::TimeZone::utc();
  // Each mode uses only its own setting: note ignores the folder, and the dated modes ignore the
  // pinned path. A trailing slash on the folder is not doubled, so "journal/" gives
  // journal/quick-2026-03-05.md, and an empty folder becomes inbox. The unknown "monthly" reads as
  // app and so has no preview, as does a note whose path is unusable.
  const struct {
    std::string mode;
    std::string pinnedNote;
    std::string dir;
    std::optional<std::string> preview;
  } cases[] = {
      {"note", "Inbox/Quick.md", "", "Inbox/Quick.md"},
      {" note ", "/Inbox/Quick.md", "journal", "Inbox/Quick.md"},
      {"note", "", "journal", std::nullopt},
      {"note", "../Quick.md", "", std::nullopt},
      {"daily", "Inbox/Quick.md", "journal/", "journal/quick-2026-03-05.md"},
      {"weekly", "", "", "inbox/quick-2026-W10.md"},
      {"app", "Inbox/Quick.md", "journal", std::nullopt},
      {"", "", "", std::nullopt},
      {"monthly", "Inbox/Quick.md", "journal", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Policy::destinationPreview(c.mode, c.pinnedNote, c.dir, at, utc), c.preview)
        << "'" << c.mode << "' '" << c.pinnedNote << "' '" << c.dir << "'";
  }
}

TEST(VoiceSettingsPolicyTest, TheTabAlwaysShowsAndOpensWhatWasAsked) {
  // A null argument is accepted and still leaves the tab visible.
  EXPECT_TRUE(Policy::tabVisible(nullptr));
  // Only the exact names "voice" and "quicknotes" depend on the voice tab: when it is hidden, a
  // request for either gives no tab. Other text comes back untouched, including "Voice" with a
  // capital and the empty string, which is not the same as no request.
  const struct {
    std::optional<std::string> requested;
    bool voiceTabVisible;
    std::optional<std::string> opened;
  } cases[] = {
      {std::nullopt, true, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {"voice", false, std::nullopt},
      {"quicknotes", false, std::nullopt},
      {"voice", true, "voice"},
      {"quicknotes", true, "quicknotes"},
      {"Voice", false, "Voice"},
      {"ai", false, "ai"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Policy::initialTab(c.requested, c.voiceTabVisible), c.opened)
        << c.requested.value_or("(none)") << " " << c.voiceTabVisible;
  }
}

TEST(VoiceSettingsPolicyTest, ARelaunchIsNeededExactlyWhenTheSwitchMoved) {
  // Only a difference between the two values asks for a relaunch, in either direction. Equal
  // values never do, whether both are on or both off.
  EXPECT_FALSE(Policy::needsRelaunchForVoiceCapture(true, true));
  EXPECT_FALSE(Policy::needsRelaunchForVoiceCapture(false, false));
  EXPECT_TRUE(Policy::needsRelaunchForVoiceCapture(true, false));
  EXPECT_TRUE(Policy::needsRelaunchForVoiceCapture(false, true));
  EXPECT_EQ(Policy::disabledNote(true), std::nullopt);
  EXPECT_EQ(Policy::disabledNote(false),
            "Quick notes are off, so the hotkey isn't listening. Open quick notes still shows the "
            "ones you already captured. Turn them on and relaunch Klovi to capture again.");
}

TEST(VoiceSettingsPolicyTest, HotkeyValuesAndRegistrationHaveTheirNotes) {
  // An empty value means the default and brings no warning. Capitals and spaces around the plus
  // sign parse as well. Text that does not parse is quoted in the warning beside the default used
  // in its place.
  const struct {
    std::string raw;
    std::optional<std::string> warning;
  } warnings[] = {
      {"", std::nullopt},
      {"ctrl+shift+k", std::nullopt},
      {"Cmd + Space", std::nullopt},
      {"ctrl+banana",
       "\"ctrl+banana\" isn't a valid hotkey. Using the default ctrl+shift+space instead."},
  };
  for (const auto& c : warnings) EXPECT_EQ(Policy::hotkeyWarning(c.raw), c.warning) << c.raw;

  // The result has three states: no outcome yet gives no note, while accepted and refused each
  // give one. The note's second field is true only for the refusal.
  EXPECT_EQ(Policy::hotkeyRegistrationNote(std::nullopt), std::nullopt);
  EXPECT_EQ(Policy::hotkeyRegistrationNote(true),
            (Policy::Note{"The desktop accepted this hotkey.", false}));
  EXPECT_EQ(Policy::hotkeyRegistrationNote(false),
            (Policy::Note{"The desktop refused this hotkey. Another app is probably using it. Set "
                          "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to a different combo, "
                          "then relaunch Klovi.",
                          true}));
}

TEST(VoiceSettingsPolicyTest, AHotkeyAnotherAppHoldsIsWarnedAgainstForWhenItTakesEffect) {
  // Another application holds ctrl+shift+4.
  const DesktopHotkeyClash::HeldElsewhere held = [](const HotkeySpec& spec) {
    // Parsed combinations are compared, not their text, so "Shift+Ctrl+4" matches as well. The
    // dereference relies on this literal being a valid hotkey.
    return spec == *HotkeySpec::parse("ctrl+shift+4");
  };
  // The shared ending of each expected warning. It starts with a space because the rows put the
  // hotkey text, or the clause about the next launch, directly before it.
  const std::string taken =
      " is already held by another app on this desktop, so Klovi can't listen for it. Set "
      "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to another combo. The default is "
      "ctrl+shift+space.";
  // active is the hotkey registered now, if there is one, and stored is the saved text. The
  // warning repeats the stored text as typed, so " Shift+Ctrl+4 " keeps its outer spaces. Active
  // "shift+ctrl+4" and stored "ctrl+shift+4" are the same combination in another order, so no
  // warning follows.
  const struct {
    std::optional<std::string> active;
    std::string stored;
    std::optional<std::string> warning;
  } cases[] = {
      {std::nullopt, "ctrl+shift+k", std::nullopt},
      // A stored text that is no hotkey is checked as the default, which
      // nobody else holds.
      {std::nullopt, "ctrl+banana", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "ctrl+shift+4", "ctrl+shift+4" + taken},
      {std::nullopt, " Shift+Ctrl+4 ", " Shift+Ctrl+4 " + taken},
      // Registered, the combination is Klovi's own.
      {"shift+ctrl+4", "ctrl+shift+4", std::nullopt},
      // The saved change is still to take effect, after another hotkey or
      // a registered text that is no hotkey.
      {"ctrl+shift+k", "ctrl+shift+4",
       "ctrl+shift+4, which takes effect the next time Klovi launches," + taken},
      {"ctrl+banana", "ctrl+shift+4",
       "ctrl+shift+4, which takes effect the next time Klovi launches," + taken},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Policy::hotkeySystemCollisionWarning(c.active, c.stored, held), c.warning)
        << c.active.value_or("(none)") << " / " << c.stored;
  }
}

TEST(VoiceSettingsPolicyTest, ActivationReadsBackWithItsWarningAndDescription) {
  // Unlike the note mode, activation ignores case, so " HOLD " is hold. Empty and unknown text
  // both give toggle, but only the unknown text is warned about, since an empty value is simply
  // unset.
  const struct {
    std::string raw;
    QuickNoteActivationMode mode;
    std::optional<std::string> warning;
  } cases[] = {
      {"hold", QuickNoteActivationMode::hold, std::nullopt},
      {" HOLD ", QuickNoteActivationMode::hold, std::nullopt},
      {"toggle", QuickNoteActivationMode::toggle, std::nullopt},
      {"", QuickNoteActivationMode::toggle, std::nullopt},
      {"press", QuickNoteActivationMode::toggle,
       "\"press\" isn't a valid activation mode. Using toggle instead."},
  };
  // Mode and warning are read separately from the same text, so both are checked on each row: a
  // warning that names toggle must go with a mode that is toggle.
  for (const auto& c : cases) {
    EXPECT_EQ(Policy::activationMode(c.raw), c.mode) << c.raw;
    EXPECT_EQ(Policy::activationWarning(c.raw), c.warning) << c.raw;
  }
  EXPECT_EQ(Policy::activationDescription(QuickNoteActivationMode::hold),
            "Hold the hotkey while you speak, then release to finish. A quick tap records "
            "nothing. If a release is missed, the note keeps recording until you press the "
            "hotkey again.");
  EXPECT_EQ(Policy::activationDescription(QuickNoteActivationMode::toggle),
            "Press the hotkey to start, and press it again to stop. Best for longer notes.");
}

TEST(VoiceSettingsPolicyTest, EnginesReadBackWithTheirLabels) {
  // Matching is case-sensitive. Spaces, tabs and the no-break space U+00A0 are trimmed, but a
  // newline is not, so "parakeet\n" falls back to sondrel like any unknown text.
  const struct {
    std::string raw;
    DictationASRBackend backend;
  } reads[] = {
      {" apple", DictationASRBackend::apple},
      {"Apple", DictationASRBackend::sondrel},
      {"parakeet", DictationASRBackend::parakeet},
      {"\u00a0parakeet\t", DictationASRBackend::parakeet},
      {"parakeet\n", DictationASRBackend::sondrel},
      {"Parakeet", DictationASRBackend::sondrel},
      {"sondrel", DictationASRBackend::sondrel},
      {"", DictationASRBackend::sondrel},
      {"whisper", DictationASRBackend::sondrel},
  };
  for (const auto& c : reads) EXPECT_EQ(Policy::engine(c.raw), c.backend) << c.raw;

  EXPECT_EQ(Policy::engineLabel(DictationASRBackend::sondrel), "Most accurate (recommended)");
  // apple can still be read back from a stored value, but it has an empty label and is missing
  // from the offered engines below.
  EXPECT_EQ(Policy::engineLabel(DictationASRBackend::apple), "");
  EXPECT_EQ(Policy::engineLabel(DictationASRBackend::parakeet), "Parakeet (fast, on-device)");
  const auto offered = Policy::offeredEngines();
  // Copying the range into a vector lets one comparison check its contents, length and order, with
  // the recommended engine first.
  EXPECT_EQ(std::vector<DictationASRBackend>(offered.begin(), offered.end()),
            (std::vector<DictationASRBackend>{DictationASRBackend::sondrel,
                                              DictationASRBackend::parakeet}));
  EXPECT_EQ(Policy::engineCaveat, "Faster models are more likely to mishear.");
  EXPECT_EQ(Policy::engineApplies, "Applies to your next quick note.");
}

}  // namespace
}  // namespace klovi::voice
