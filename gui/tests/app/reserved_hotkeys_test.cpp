// The application's own global hotkeys as a template's hotkey meets them:
// a real AppModel over a temporary home whose settings file switches quick
// notes and dictation on or off, then is edited while the model runs, and
// the stack's real templates model refusing a hotkey the application holds
// by that hotkey's name.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "klovi/app/templates/template_hotkey.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

using Hotkey = klovi::app::TemplateHotkey;
using Refusal = klovi::app::TemplatesModel::Refusal;

// Key codes of the settings' hotkey grammar.
constexpr std::uint32_t kSpace = 49;
constexpr std::uint32_t kD = 2;
constexpr std::uint32_t kK = 40;
constexpr std::uint32_t kQ = 12;
constexpr std::uint32_t kCtrlShift = Hotkey::kControl | Hotkey::kShift;
constexpr std::uint32_t kAltShift = Hotkey::kOption | Hotkey::kShift;
constexpr std::uint32_t kCtrlAlt = Hotkey::kControl | Hotkey::kOption;

// A template any hotkey may be given.
constexpr const char* kTemplate = "builtin.meeting-minutes";
// No warm engine: the installation has none.
constexpr const char* kNoWarmEngine = "KLOVI_WARM_ENGINE_IDLE_SECONDS=0\n";

struct Probe {
  Hotkey hotkey;
  // The name the refusal gives; none: the template takes the hotkey.
  std::optional<std::string> holder;
};

struct Case {
  const char* name;
  std::string atStart;  // the settings file the model starts over
  std::string later;    // the settings file the user saves afterwards
  bool dictationLive;
  std::vector<Probe> probes;
};

TEST(ReservedHotkeysTest, ATemplateHotkeyIsRefusedByTheNameOfTheAppHotkeyHoldingIt) {
  const std::string voiceAndDictation =
      std::string("KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\n") + kNoWarmEngine;
  const Case cases[] = {
      {"dictation live, the same hotkey still configured",
       voiceAndDictation,
       voiceAndDictation,
       true,
       {{{kSpace, kCtrlShift}, "Quick Note"},
        {{kSpace, kAltShift}, "Dictation"},
        {{kD, kCtrlAlt}, std::nullopt}}},
      {"dictation live, another hotkey configured since",
       voiceAndDictation,
       voiceAndDictation + "KLOVI_DICTATION_HOTKEY=ctrl+alt+d\n",
       true,
       {{{kSpace, kCtrlShift}, "Quick Note"},
        {{kSpace, kAltShift}, "Dictation"},
        {{kD, kCtrlAlt}, "Dictation (next launch)"},
        {{kK, kCtrlAlt}, std::nullopt}}},
      {"dictation switched on after the start",
       "KLOVI_VOICE_CAPTURE=1\n",
       voiceAndDictation + "KLOVI_DICTATION_HOTKEY=ctrl+alt+d\n",
       false,
       {{{kD, kCtrlAlt}, "Dictation"},
        {{kSpace, kAltShift}, std::nullopt},
        {{kSpace, kCtrlShift}, "Quick Note"}}},
      {"voice capture off, dictation switched on",
       std::string("KLOVI_DICTATION=1\n") + kNoWarmEngine,
       std::string("KLOVI_DICTATION=1\nKLOVI_DICTATION_HOTKEY=ctrl+alt+d\n") + kNoWarmEngine,
       false,
       {{{kSpace, kCtrlShift}, "Quick Note"},
        {{kSpace, kAltShift}, std::nullopt},
        {{kD, kCtrlAlt}, std::nullopt}}},
      {"the quick-note hotkey changed since the start",
       "KLOVI_VOICE_CAPTURE=1\n",
       "KLOVI_VOICE_CAPTURE=1\nKLOVI_QUICKNOTE_HOTKEY=ctrl+alt+q\n",
       false,
       {{{kQ, kCtrlAlt}, "Quick Note"}, {{kSpace, kCtrlShift}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ShellHome home;
    const std::string settings = home.path("home/.config/klovi/env");
    klovi::testing::writeFile(settings, c.atStart);
    AppModel model(home.seams());
    ASSERT_TRUE(model.stack());
    EXPECT_EQ(model.dictationMount() != nullptr, c.dictationLive);
    klovi::testing::writeFile(settings, c.later);

    klovi::app::TemplatesModel& templates = *model.stack()->templates;
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(probe.hotkey.display());
      auto set = templates.setHotkey(kTemplate, probe.hotkey);
      if (!probe.holder) {
        ASSERT_TRUE(set.has_value()) << set.error().userText();
        EXPECT_EQ(templates.hotkeys().at(kTemplate), probe.hotkey);
        // Free again for the next probe.
        ASSERT_TRUE(templates.setHotkey(kTemplate, std::nullopt).has_value());
        continue;
      }
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error(), Refusal::duplicateShortcut(*probe.holder));
      EXPECT_FALSE(templates.hotkeys().contains(kTemplate));
    }
  }
}

}  // namespace
}  // namespace klovi::gui::app
