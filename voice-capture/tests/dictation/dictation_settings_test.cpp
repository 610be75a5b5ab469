// The dictation settings: the readers over a real settings file under a
// temporary home, the warnings they give, and the texts of the settings
// screen.
#include "klovi/voice/dictation/dictation_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/dictation/dictation_mount_policy.h"
#include "klovi/voice/dictation/dictation_settings_policy.h"
#include "test_services.h"

namespace klovi::voice {
namespace {

using klovi::testing::writeFile;
using Mode = QuickNoteActivationMode;
using Policy = DictationSettingsPolicy;

// Gives each test its own home directory, with the process environment kept as a map that can be
// changed without touching the real one. The settings file isn't created here, so a test starts
// from the case where it is missing.
class DictationSettingsFileTest : public ::testing::Test {
 protected:
  DictationSettingsFileTest() {
    ::mkdir((home_ + "/.config").c_str(), 0700);
    ::mkdir((home_ + "/.config/klovi").c_str(), 0700);
  }

  // Called again after each change to processEnv_ or the file, so a resolver works from the
  // current state of both.
  DictationSettingsSource source() {
    return {envPath_, processEnv_, services_.fs, services_.env, services_.refusals};
  }
  // Takes no processEnv_: the switch has no such input, unlike the activation, insertion and
  // hotkey settings, which go through source().
  bool flagFromFile() {
    return DictationFlag::isEnabled(envPath_, services_.fs, services_.env, services_.refusals);
  }

  // The order of these members matters. home_ is taken from dir_, and envPath_ and services_ are
  // built from home_, so moving one above its source would read it before it is initialised.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_.path();
  std::string envPath_ = home_ + "/.config/klovi/env";
  std::map<std::string, std::string> processEnv_;
  app::testing::TestServices services_{home_};
};

TEST(DictationFlagTest, OnlyAnExactOneSwitchesDictationOn) {
  // The value is compared as it stands, with no trimming, case folding or number parsing, so " 1"
  // and "01" leave dictation off. The activation and insertion words below are read more
  // leniently.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"1", true},   {"true", false}, {"yes", false}, {"01", false},
      {" 1", false}, {"0", false},    {"", false},    {std::nullopt, false},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(DictationFlag::isEnabled(raw), expected) << raw.value_or("<none>");
  }
}

TEST_F(DictationSettingsFileTest, TheSwitchIsReadFromTheSettingsFileAlone) {
  EXPECT_FALSE(flagFromFile()) << "no settings file";
  writeFile(envPath_, "export KLOVI_VOICE_CAPTURE=\"1\"\n");
  EXPECT_FALSE(flagFromFile()) << "no key";
  writeFile(envPath_, "export KLOVI_DICTATION=\"1\"\n");
  EXPECT_TRUE(flagFromFile());
  writeFile(envPath_, "export KLOVI_DICTATION=\"true\"\n");
  EXPECT_FALSE(flagFromFile());

  // This environment does carry KLOVI_DICTATION=1, while the file written next has no such key. A
  // reader that fell back to the environment would answer true.
  platform::FixedEnvironment env({{"HOME", home_}, {"KLOVI_DICTATION", "1"}}, home_);
  writeFile(envPath_, "export KLOVI_VOICE_CAPTURE=\"1\"\n");
  EXPECT_FALSE(DictationFlag::isEnabled(envPath_, services_.fs, env, services_.refusals))
      << "the process environment does not switch dictation on";
}

TEST(DictationActivationResolverTest, WordsTrimmedAndFoldedElseHoldWithAWarning) {
  struct Case {
    std::optional<std::string_view> raw;
    ResolvedActivation expected;
  };
  // Unset, empty and blank values mean that nothing was chosen and give hold without a warning.
  // Any other unknown word also gives hold, but with a warning that quotes it trimmed: " push to
  // talk\n" loses its outer whitespace and keeps the inner spaces.
  const Case cases[] = {
      {std::nullopt, {Mode::hold, "hold", std::nullopt}},
      {"", {Mode::hold, "hold", std::nullopt}},
      {" \n", {Mode::hold, "hold", std::nullopt}},
      {"TOGGLE", {Mode::toggle, "toggle", std::nullopt}},
      {" hold\n", {Mode::hold, "hold", std::nullopt}},
      {"Toggle ", {Mode::toggle, "toggle", std::nullopt}},
      {"press",
       {Mode::hold, "hold", "\"press\" isn't a valid activation mode. Using hold instead."}},
      {" push to talk\n",
       {Mode::hold, "hold", "\"push to talk\" isn't a valid activation mode. Using hold instead."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DictationActivationResolver::resolve(c.raw), c.expected) << c.raw.value_or("<none>");
  }
  // The quick-note hotkey keeps its own default through the shared reading.
  EXPECT_EQ(QuickNoteActivationResolver::resolve(std::optional<std::string_view>("press")).raw,
            "toggle");
}

TEST(DictationInsertionResolverTest, KnownMethodsTrimmedAndFoldedElsePasteWithAWarning) {
  struct Case {
    std::optional<std::string_view> raw;
    ResolvedInsertion expected;
  };
  // The resolved method is the lower-case word, whatever the case of the input. The whole word has
  // to match: "type" is not taken as short for "typing" and falls back to paste with a warning.
  const Case cases[] = {
      {std::nullopt, {"paste", std::nullopt}},
      {"  ", {"paste", std::nullopt}},
      {"Accessibility", {"accessibility", std::nullopt}},
      {" Typing\n", {"typing", std::nullopt}},
      {"PASTE", {"paste", std::nullopt}},
      {"dictate", {"paste", "\"dictate\" isn't a valid insertion method. Using paste instead."}},
      {"type", {"paste", "\"type\" isn't a valid insertion method. Using paste instead."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DictationInsertionResolver::resolve(c.raw), c.expected) << c.raw.value_or("<none>");
  }
}

TEST(DictationInsertionResolverTest, AWarningQuotesAtMostSixtyCharactersMadeSafe) {
  // Of the 70 characters the warning keeps 60 and ends the quotation with an ellipsis, so a long
  // value can't fill the settings screen.
  const std::string longWord(70, 'x');
  EXPECT_EQ(DictationInsertionResolver::resolve(longWord).parseWarning,
            "\"" + std::string(60, 'x') +
                "\u2026\" isn't a valid insertion method. Using paste "
                "instead.");
  // The escape character becomes "?" and the printable rest of the sequence stays, so the quoted
  // value can't control a terminal that shows the warning.
  EXPECT_EQ(DictationActivationResolver::resolve("a\x1b[2Jb").parseWarning,
            "\"a?[2Jb\" isn't a valid activation mode. Using hold instead.");
}

TEST_F(DictationSettingsFileTest, TheProcessEnvironmentWinsOnlyWithAValue) {
  writeFile(envPath_,
            "export KLOVI_DICTATION_ACTIVATION=\"toggle\"\n"
            "export KLOVI_DICTATION_INSERTION=\"Typing\"\n");
  EXPECT_EQ(DictationActivationResolver::resolve(source()).mode, Mode::toggle);
  EXPECT_EQ(DictationInsertionResolver::resolve(source()).raw, "typing");

  // "hold" replaces the file's "toggle". The empty insertion value counts as not set, so the
  // file's "Typing" still applies, folded to lower case.
  processEnv_ = {{"KLOVI_DICTATION_ACTIVATION", "hold"}, {"KLOVI_DICTATION_INSERTION", ""}};
  EXPECT_EQ(DictationActivationResolver::resolve(source()).mode, Mode::hold);
  EXPECT_EQ(DictationInsertionResolver::resolve(source()).raw, "typing")
      << "an empty value in the process environment leaves the file's";

  // Whichever source wins is settled before the word is checked. "morse" therefore ends at the
  // default paste with a warning, although the file holds a valid "Typing".
  processEnv_ = {{"KLOVI_DICTATION_INSERTION", "morse"}};
  EXPECT_EQ(DictationInsertionResolver::resolve(source()),
            (ResolvedInsertion{"paste",
                               "\"morse\" isn't a valid insertion method. Using paste instead."}));
}

TEST_F(DictationSettingsFileTest, AMissingOrUnreadableFileGivesTheDefaultsWithoutWarnings) {
  EXPECT_EQ(DictationActivationResolver::resolve(source()),
            (ResolvedActivation{Mode::hold, "hold", std::nullopt}));
  EXPECT_EQ(DictationInsertionResolver::resolve(source()),
            (ResolvedInsertion{"paste", std::nullopt}));
  // The byte 0xff can't occur in UTF-8. It makes the whole file unreadable, so the well-formed
  // typing line above it is ignored as well and the result is the default paste.
  writeFile(envPath_, "export KLOVI_DICTATION_INSERTION=\"typing\"\n\xff\n");
  EXPECT_EQ(DictationInsertionResolver::resolve(source()),
            (ResolvedInsertion{"paste", std::nullopt}));
  // A key that is present but empty is treated like a missing one and gives no warning.
  writeFile(envPath_, "export KLOVI_DICTATION_INSERTION=\"\"\n");
  EXPECT_EQ(DictationInsertionResolver::resolve(source()),
            (ResolvedInsertion{"paste", std::nullopt}));
}

TEST(DictationMountPolicyTest, MountedOnlyWithTheControllerAndTheSwitch) {
  EXPECT_TRUE(DictationMountPolicy::shouldMount(true, true));
  EXPECT_FALSE(DictationMountPolicy::shouldMount(true, false));
  EXPECT_FALSE(DictationMountPolicy::shouldMount(false, true));
  // The note repeats the hotkey in the spelling it is given; the modifiers aren't put into a fixed
  // order.
  EXPECT_EQ(DictationMountPolicy::clashRefusalNote("shift+ctrl+space"),
            "shift+ctrl+space is also your Quick Note hotkey, so the dictation hotkey isn't "
            "registered. Choose a different combo for one of them, then relaunch Klovi.");
}

TEST(DictationHotkeyResolverTest, TheDictationDefaultIsAltShiftSpace) {
  // A resolved hotkey holds the key code and modifiers, the text to show and an optional warning.
  // In these tests 2560 goes with alt+shift and 4608 with ctrl+shift, whatever order the text
  // names them in.
  const ResolvedHotkey fallback{{49, 2560}, "alt+shift+space", std::nullopt};
  EXPECT_EQ(DictationHotkeyResolver::resolve(std::nullopt), fallback);
  EXPECT_EQ(DictationHotkeyResolver::resolve(""), fallback);
  // A valid text is kept as the user wrote it, spaces and capitals included, even though parsing
  // ignores both.
  EXPECT_EQ(DictationHotkeyResolver::resolve("Shift + CTRL + d"),
            (ResolvedHotkey{{2, 4608}, "Shift + CTRL + d", std::nullopt}));
  // An invalid text is dropped from the result, whose raw text becomes the default's. The warning
  // is then the one place that still shows what was written.
  EXPECT_EQ(DictationHotkeyResolver::resolve("hyper+space"),
            (ResolvedHotkey{{49, 2560},
                            "alt+shift+space",
                            "\"hyper+space\" isn't a valid hotkey. Using the default "
                            "alt+shift+space instead."}));
  // A single space is not taken as unset here: it is quoted and warned about, whereas resolving an
  // empty text above gives the default silently.
  EXPECT_EQ(Policy::hotkeyWarning(" "),
            "\" \" isn't a valid hotkey. Using the default alt+shift+space instead.");
  EXPECT_EQ(Policy::hotkeyWarning("ctrl+alt+d"), std::nullopt);
}

TEST(DictationMountPolicyTest, TheQuickNoteHotkeyKeepsACombinationBothName) {
  using Plan = DictationMountPolicy::RegistrationPlan;
  struct Case {
    const char* name;
    std::optional<std::string_view> dictation;
    std::optional<std::string_view> quickNote;
    Plan::Kind kind;
    std::string_view noteStart;  // refusedClash only
  };
  // Clashes are found by key and modifiers after both texts are resolved, not by comparing the
  // texts. "Shift+Ctrl+Space" therefore clashes with "ctrl+shift+space". The invalid "ctrl+"
  // stands for alt+shift+space, which is free beside the quick-note default but clashes once the
  // quick note names the same keys, and the note then shows the default, not "ctrl+".
  const Case cases[] = {
      {"the defaults differ", std::nullopt, std::nullopt, Plan::Kind::registerHotkey, ""},
      {"the quick-note default taken", "ctrl+shift+space", std::nullopt, Plan::Kind::refusedClash,
       "ctrl+shift+space is also"},
      {"the same combination written otherwise", "Shift+Ctrl+Space", "ctrl+shift+space",
       Plan::Kind::refusedClash, "Shift+Ctrl+Space is also"},
      {"an invalid dictation text counts as its default", "ctrl+", std::nullopt,
       Plan::Kind::registerHotkey, ""},
      {"an invalid text against the same default", "ctrl+", "alt + shift + space",
       Plan::Kind::refusedClash, "alt+shift+space is also"},
  };
  for (const Case& c : cases) {
    const auto dictation = DictationHotkeyResolver::resolve(c.dictation);
    // Each text goes through its own resolver because the two defaults differ: alt+shift+space for
    // dictation, ctrl+shift+space for the quick note.
    const auto plan =
        DictationMountPolicy::registrationPlan(dictation, HotkeyResolver::resolve(c.quickNote));
    EXPECT_EQ(plan.kind, c.kind) << c.name;
    // The plan carries the dictation hotkey even when it refuses to register it.
    EXPECT_EQ(plan.hotkey, dictation) << c.name;
    if (c.kind == Plan::Kind::refusedClash) {
      // Stops the test on a missing note, since the lines below dereference it.
      ASSERT_TRUE(plan.note) << c.name;
      EXPECT_TRUE(plan.note->starts_with(c.noteStart)) << *plan.note;
      EXPECT_EQ(*plan.note, DictationMountPolicy::clashRefusalNote(dictation.raw)) << c.name;
    } else {
      EXPECT_EQ(plan.note, std::nullopt) << c.name;
    }
  }
}

TEST_F(DictationSettingsFileTest, TheRegistrationPlanReadsBothHotkeysFromOneSource) {
  using Plan = DictationMountPolicy::RegistrationPlan;
  // The file names no quick-note hotkey, so its default ctrl+shift+space applies and meets the
  // dictation setting.
  writeFile(envPath_, "export KLOVI_DICTATION_HOTKEY=\"ctrl+shift+space\"\n");
  EXPECT_EQ(DictationMountPolicy::registrationPlan(source()),
            (Plan{Plan::Kind::refusedClash,
                  {{49, 4608}, "ctrl+shift+space", std::nullopt},
                  "ctrl+shift+space is also your Quick Note hotkey, so the dictation hotkey isn't "
                  "registered. Choose a different combo for one of them, then relaunch Klovi."}));

  // The quick-note hotkey moved in the process environment frees the
  // combination; its own parse warning stays its own.
  processEnv_ = {{"KLOVI_QUICKNOTE_HOTKEY", "ctrl+alt+k"}};
  EXPECT_EQ(DictationMountPolicy::registrationPlan(source()).kind, Plan::Kind::registerHotkey);
  // The unreadable text resolves to alt+shift+space, which doesn't meet ctrl+alt+k, so the default
  // is registered. The warning travels in the plan's hotkey; it isn't a reason to refuse.
  writeFile(envPath_, "export KLOVI_DICTATION_HOTKEY=\"nonsense\"\n");
  const auto plan = DictationMountPolicy::registrationPlan(source());
  EXPECT_EQ(plan.kind, Plan::Kind::registerHotkey);
  EXPECT_EQ(plan.hotkey.raw, "alt+shift+space");
  EXPECT_EQ(plan.hotkey.parseWarning,
            "\"nonsense\" isn't a valid hotkey. Using the default alt+shift+space instead.");
}

// Another application holds ctrl+space and alt+cmd+space; the desktop is
// asked about the saved hotkey only, never about the one Klovi holds.
TEST(DictationSettingsPolicyTest, ASavedHotkeyAnotherAppHoldsIsWarnedAboutForWhenItTakesEffect) {
  std::vector<std::string> asked;
  // Stands in for the desktop and notes each question in canonical spelling, where "cmd+alt+space"
  // becomes "alt+cmd+space". The cases can then check which combination was asked about as well as
  // the answer.
  const DesktopHotkeyClash::HeldElsewhere held = [&asked](const HotkeySpec& spec) {
    asked.push_back(spec.canonicalRaw());
    return spec == *HotkeySpec::parse("ctrl+space") || spec == *HotkeySpec::parse("alt+cmd+space");
  };
  struct Case {
    const char* name;
    std::optional<std::string> active;
    std::string_view stored;
    std::optional<std::string> expected;
    std::vector<std::string> asked;
  };
  // With no live hotkey the warning speaks of now. With a live one that differs from the saved
  // text it adds that the change takes effect at the next launch, and a live text that doesn't
  // parse counts as different. When both name the same keys the desktop isn't asked, because
  // Klovi's own registration would look like another holder. The warning quotes the saved
  // spelling, not the canonical one.
  const Case cases[] = {
      {"held elsewhere, nothing live",
       std::nullopt,
       "ctrl + space",
       "ctrl + space is already held by another app on this desktop, so Klovi can't listen for "
       "it. Choose another combo. The default is alt+shift+space.",
       {"ctrl+space"}},
      {"held elsewhere, a saved change still to come",
       "alt+shift+space",
       "cmd+alt+space",
       "cmd+alt+space, which takes effect the next time Klovi launches, is already held by "
       "another app on this desktop, so Klovi can't listen for it. Choose another combo. The "
       "default is alt+shift+space.",
       {"alt+cmd+space"}},
      {"a live text that does not parse",
       "nonsense",
       "ctrl+space",
       "ctrl+space, which takes effect the next time Klovi launches, is already held by another "
       "app on this desktop, so Klovi can't listen for it. Choose another combo. The default is "
       "alt+shift+space.",
       {"ctrl+space"}},
      // Klovi holds the registered combination itself.
      {"the live hotkey is the saved one", "Ctrl+Space", "ctrl+space", std::nullopt, {}},
      {"nobody else holds it", "alt+shift+space", "ctrl+alt+d", std::nullopt, {"ctrl+alt+d"}},
      {"an invalid saved text counts as the default",
       std::nullopt,
       "ctrl+",
       std::nullopt,
       {"alt+shift+space"}},
  };
  for (const Case& c : cases) {
    asked.clear();
    EXPECT_EQ(Policy::hotkeySystemCollisionWarning(c.active, c.stored, held), c.expected) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
  // Without a desktop to ask, nothing is held.
  EXPECT_EQ(Policy::hotkeySystemCollisionWarning(std::nullopt, "ctrl+space", {}), std::nullopt);
}

TEST(DictationSettingsPolicyTest, EditingWarnsOfTheQuickNoteHotkeyAndRecordsOnlyNamedCombos) {
  // The two texts name the same keys in a different order. The warning uses the dictation text's
  // spelling.
  EXPECT_EQ(Policy::hotkeyClashWarning("shift+ctrl+space", "ctrl+shift+space"),
            "shift+ctrl+space is also your Quick Note hotkey. Choose a different combo for one of "
            "them.");
  // "bad" resolves to the dictation default, which is what the quick note holds here, so the
  // warning names alt+shift+space and not the text that was saved.
  EXPECT_EQ(Policy::hotkeyClashWarning("bad", "alt+shift+space"),
            "alt+shift+space is also your Quick Note hotkey. Choose a different combo for one of "
            "them.");
  EXPECT_EQ(Policy::hotkeyClashWarning("alt+shift+space", "bad"), std::nullopt)
      << "an invalid quick-note text counts as ctrl+shift+space";

  const HotkeySpec quickNote{49, 4608};
  const HotkeySpec altShiftSpace{49, 2560};
  struct Case {
    std::uint32_t keyCode, modifiers;
    std::vector<HotkeySpec> taken;
    std::optional<std::string> expected;
  };
  // The first case is recorded because the quick note holds other modifiers; adding
  // alt+shift+space to the taken list turns the same keys down. A key without modifiers, key 36,
  // and alt+shift with a further modifier bit give nothing either, since no text could be stored
  // for them. The last case shows the modifiers written in a fixed order, alt before cmd.
  const Case cases[] = {
      {49, 2560, {quickNote}, "alt+shift+space"},
      {49, 2560, {quickNote, altShiftSpace}, std::nullopt},
      {49, 0, {}, std::nullopt},
      {36, 2560, {}, std::nullopt},
      {49, 2560 | 1024, {}, std::nullopt},
      {2, 2304, {}, "alt+cmd+d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Policy::hotkeyRawForRecorder(c.keyCode, c.modifiers, c.taken), c.expected)
        << c.keyCode << " " << c.modifiers;
  }
}

TEST(DictationSettingsPolicyTest, InsertionTextsFollowTheMethodThatApplies) {
  struct Case {
    std::string_view raw;
    std::string_view method;
    std::string_view label;
    std::string_view descriptionStart;
    bool warns;
  };
  // The label and description follow the method that will really be used. An unknown word
  // therefore shows the paste texts, and the warning is what tells the user that the saved value
  // was not applied.
  const Case cases[] = {
      {"paste", "paste", "Paste (recommended)", "Pastes through the clipboard", false},
      {"Accessibility", "accessibility", "Accessibility", "Inserts through the desktop's", false},
      {"typing", "typing", "Type it out", "Types the words out.", false},
      {"carrier pigeon", "paste", "Paste (recommended)", "Pastes through the clipboard", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Policy::insertionRaw(c.raw), c.method) << c.raw;
    EXPECT_EQ(Policy::insertionLabel(c.raw), c.label) << c.raw;
    // The table holds just the opening words, which is enough to tell the three descriptions
    // apart; the typing text is compared in full below.
    EXPECT_TRUE(Policy::insertionDescription(c.raw).starts_with(c.descriptionStart)) << c.raw;
    EXPECT_EQ(Policy::insertionWarning(c.raw).has_value(), c.warns) << c.raw;
  }
  EXPECT_EQ(Policy::insertionDescription("typing"),
            "Types the words out. It's the slowest method and works in almost every app.");
  // The policy reads the word by the same rules as DictationActivationResolver: case is ignored
  // and an unknown word means hold.
  EXPECT_EQ(Policy::activation("TOGGLE"), Mode::toggle);
  EXPECT_EQ(Policy::activation("sometimes"), Mode::hold);
  EXPECT_EQ(Policy::activationWarning("sometimes"),
            "\"sometimes\" isn't a valid activation mode. Using hold instead.");
  EXPECT_EQ(Policy::activationWarning("hold"), std::nullopt);
  EXPECT_EQ(Policy::activationDescription(Mode::toggle), "Press to start, press again to insert.");
  EXPECT_EQ(Policy::activationDescription(Mode::hold),
            "Hold the hotkey while you speak, then release to insert.");
}

TEST(DictationSettingsPolicyTest, AClashNoteOutranksWhatRegistrationSaid) {
  using Note = Policy::Note;
  // The second member of a note is false for good news and true for a problem, as the refusal and
  // the clash notes show.
  const Note accepted{"The desktop accepted this hotkey.", false};
  const Note refused{
      "The desktop refused this hotkey. Another app is probably using it. Choose a different "
      "combo, then relaunch Klovi.",
      true};
  const std::string clash = DictationMountPolicy::clashRefusalNote("ctrl+shift+space");
  struct Case {
    std::optional<bool> registered;
    std::optional<std::string> clash;
    std::optional<Note> expected;
  };
  // The clash note wins even when registration is said to have succeeded, and its text is passed
  // through unchanged. With neither a registration answer nor a clash there is nothing to say.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {true, std::nullopt, accepted},
      {false, std::nullopt, refused},
      {true, clash, Note{clash, true}},
      {std::nullopt, clash, Note{clash, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Policy::hotkeyStatusNote(c.registered, c.clash), c.expected)
        << c.registered.value_or(-1) << " " << c.clash.value_or("<none>");
  }
  EXPECT_EQ(Policy::hotkeyRegistrationNote(false), refused);
}

TEST(DictationSettingsPolicyTest, SwitchNotesSayWhatARelaunchWouldChange) {
  struct Case {
    bool flagSaved, voiceCapture, dictation;
    std::optional<std::string> expected;
  };
  const std::string needsQuickNotes =
      "Dictation needs quick notes. Turn them on under Quick Notes, then relaunch Klovi.";
  // The checks have an order. Missing quick notes come first, whatever the other two values are.
  // Dictation that is running then needs no note, even if its switch has since been saved as off.
  // When it isn't running, the saved switch decides between "turns on at relaunch" and "is off".
  const Case cases[] = {
      {true, false, true, needsQuickNotes},
      {false, false, false, needsQuickNotes},
      {false, true, true, std::nullopt},
      {true, true, false, "Dictation turns on the next time you relaunch Klovi."},
      {false, true, false, "Dictation is off, so its hotkey isn't listening."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Policy::disabledNote(c.flagSaved, c.voiceCapture, c.dictation), c.expected)
        << c.flagSaved << c.voiceCapture << c.dictation;
  }
  // A relaunch is needed when the saved switch and the running state differ, in either direction.
  EXPECT_TRUE(Policy::needsRelaunch(true, false));
  EXPECT_TRUE(Policy::needsRelaunch(false, true));
  EXPECT_FALSE(Policy::needsRelaunch(true, true));
}

TEST(DictationSettingsPolicyTest, AccessibilityAndTestInsertionTexts) {
  EXPECT_EQ(Policy::accessibilityNote(true, true),
            (Policy::Note{"Accessibility access is on.", false}));
  // Without XTEST nothing is inserted, with or without the bus.
  for (const bool bus : {true, false}) {
    // The first argument stands for XTEST and the second for the accessibility bus. The text is
    // the same for both bus values, so a user without XTEST isn't sent to fix the bus, which
    // wouldn't help.
    EXPECT_EQ(Policy::accessibilityNote(false, bus),
              (Policy::Note{"Dictation needs Accessibility access to type into other apps. Until "
                            "then, dictated text is saved to Quick Notes. Here that access is an "
                            "X display with the XTEST extension, which this session doesn't "
                            "offer: sign in to an X11 session, then relaunch Klovi.",
                            true}));
  }
  // With XTEST but no bus, just one strategy is lost. The note is still marked as a problem, but
  // it says that pasting and typing go on working.
  EXPECT_EQ(Policy::accessibilityNote(true, false),
            (Policy::Note{"The desktop's accessibility bus isn't running, so Klovi can't insert "
                          "through Accessibility and pastes or types instead. Turn on assistive "
                          "technologies in the desktop's accessibility settings, or start "
                          "at-spi-bus-launcher.",
                          true}));
  EXPECT_EQ(Policy::testInsertionCountdownText(2),
            "Inserting in 2\u2026 Click into the app you want the text in.");
}

TEST(DictationSettingsPolicyTest, TheTestInsertionSaysHowTheTextWentInOrWhyNot) {
  using S = DictationInsertionStrategy;
  // Fills in the fields that the result text depends on and leaves the rest of the target at its
  // defaults.
  const auto report = [](S strategy, std::string app, bool restored, std::vector<S> fellThrough) {
    DictationInsertionReport r;
    r.strategy = strategy;
    r.target.appName = std::move(app);
    r.clipboardRestored = restored;
    r.fellThrough = std::move(fellThrough);
    return DictationInsertionResult(r);
  };
  struct Case {
    DictationInsertionResult result;
    std::string expected;
  };
  // The clipboard is mentioned for paste alone: the accessibility case sets the restored flag and
  // its text says nothing of it, and the typing case doesn't report a clipboard left unrestored. A
  // strategy that failed first is added in brackets together with the one that replaced it.
  // Refusals give a sentence of their own, without an application name.
  const Case cases[] = {
      {report(S::typing, "Notes", false, {S::paste}),
       "Inserted into Notes via typing (paste failed, typed instead)."},
      {report(S::paste, "gedit", true, {}), "Inserted into gedit via paste, clipboard restored."},
      {report(S::paste, "gedit", false, {S::accessibility}),
       "Inserted into gedit via paste, clipboard not restored (Accessibility didn't land in "
       "gedit, pasted instead)."},
      {report(S::accessibility, "Mail", true, {}), "Inserted into Mail via Accessibility."},
      {DictationInsertionResult(DictationRefusal(CaptureInProgress{})),
       "A quick note or dictation is in progress. Try again when it finishes."},
      {DictationInsertionResult(DictationRefusal(EmptyText{})), "Nothing to insert."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Policy::testInsertionResultText(c.result), c.expected);
  }
}

}  // namespace
}  // namespace klovi::voice
