// The hotkey grammar, its canonical text, the resolution of a setting with
// its warning, and the desktop's reserved shortcuts.
#include "klovi/voice/dictation/hotkey_spec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/dictation/hotkey_resolver.h"

namespace klovi::voice {
namespace {

TEST(HotkeySpecTest, ParsesValidTextsRegardlessOfCaseBlanksAndModifierOrder) {
  struct Case {
    std::string text;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    std::string canonical;
  };
  const Case cases[] = {
      {"ctrl+shift+space", 49, 4608, "ctrl+shift+space"},
      {"CTRL+SHIFT+SPACE", 49, 4608, "ctrl+shift+space"},
      {" ctrl \t+ shift + space ", 49, 4608, "ctrl+shift+space"},
      {"shift+ctrl+space", 49, 4608, "ctrl+shift+space"},
      {"cmd+shift+alt+ctrl+f12", 111, 6912, "ctrl+alt+shift+cmd+f12"},
      {"shift+cmd+ctrl+alt+F12", 111, 6912, "ctrl+alt+shift+cmd+f12"},
      {"alt+cmd+d", 2, 2304, "alt+cmd+d"},
      {"ctrl+a", 0, 4096, "ctrl+a"},
      {"alt+0", 29, 2048, "alt+0"},
      {"cmd+9", 25, 256, "cmd+9"},
      {"shift+f1", 122, 512, "shift+f1"},
      {"ctrl+f10", 109, 4096, "ctrl+f10"},
  };
  for (const Case& c : cases) {
    const auto spec = HotkeySpec::parse(c.text);
    ASSERT_TRUE(spec) << c.text;
    EXPECT_EQ(*spec, (HotkeySpec{c.keyCode, c.modifiers})) << c.text;
    EXPECT_EQ(spec->canonicalRaw(), c.canonical) << c.text;
  }
}

TEST(HotkeySpecTest, RejectsTextsOutsideTheGrammar) {
  for (const char* text : {"space", "ctrl+shift+", "+ctrl+space", "ctrl++space", "ctrl+ctrl+space",
                           "control+space", "option+space", "command+space", "ctrl+enter",
                           "ctrl+f13", "ctrl+tab", "ctrl+escape", "ctrl++", "", "ctrl+space\n",
                           "ctrl\n+space", "ctrl+shift", "shift+space+ctrl", "ctrl+ space x"}) {
    EXPECT_EQ(HotkeySpec::parse(text), std::nullopt) << "\"" << text << "\"";
  }
}

TEST(HotkeySpecTest, CanonicalTextDropsUnnamedBitsAndNamesUnknownKeysByCode) {
  EXPECT_EQ((HotkeySpec{49, 4608 | 0x1}).canonicalRaw(), "ctrl+shift+space");
  EXPECT_EQ((HotkeySpec{50, 4096}).canonicalRaw(), "ctrl+key50");
  EXPECT_EQ(HotkeySpec::parse("ctrl+key50"), std::nullopt);
}

TEST(HotkeySpecTest, TablesHoldEachNameOnceAndRoundTrip) {
  EXPECT_EQ(HotkeySpec::keyCodes().size(), 49u);
  std::set<std::string_view> names;
  std::set<std::uint32_t> codes;
  for (const auto& key : HotkeySpec::keyCodes()) {
    names.insert(key.name);
    codes.insert(key.value);
    const auto spec = HotkeySpec::parse(std::string("alt+") + std::string(key.name));
    ASSERT_TRUE(spec) << key.name;
    EXPECT_EQ(spec->keyCode, key.value);
    EXPECT_EQ(spec->keyName(), key.name);
  }
  EXPECT_EQ(names.size(), 49u);
  EXPECT_EQ(codes.size(), 49u);
  EXPECT_EQ(HotkeySpec::fallback(), (HotkeySpec{49, 4608}));
}

TEST(HotkeyIdentityTest, RawValuesOneAndTwoOnly) {
  EXPECT_EQ(hotkeyIdentityFromRaw(1), HotkeyIdentity::quickNote);
  EXPECT_EQ(hotkeyIdentityFromRaw(2), HotkeyIdentity::dictation);
  EXPECT_EQ(hotkeyIdentityFromRaw(0), std::nullopt);
  EXPECT_EQ(hotkeyIdentityFromRaw(3), std::nullopt);
}

TEST(HotkeyResolverTest, ResolvesTextsWithWarningsOnlyForInvalidOnes) {
  const HotkeySpec quickNote{49, 4608};
  struct Case {
    std::optional<std::string> raw;
    std::string defaultRaw;
    ResolvedHotkey expected;
  };
  const Case cases[] = {
      {std::nullopt, "ctrl+shift+space", {quickNote, "ctrl+shift+space", std::nullopt}},
      {"", "ctrl+shift+space", {quickNote, "ctrl+shift+space", std::nullopt}},
      {" ",
       "ctrl+shift+space",
       {quickNote, "ctrl+shift+space",
        "\" \" isn't a valid hotkey. Using the default ctrl+shift+space instead."}},
      // Kept as given, not canonicalised.
      {"Shift + Alt + K", "ctrl+shift+space", {{40, 2560}, "Shift + Alt + K", std::nullopt}},
      {"hyper+space",
       "alt+shift+space",
       {{49, 2560},
        "alt+shift+space",
        "\"hyper+space\" isn't a valid hotkey. Using the default alt+shift+space instead."}},
      // A default that does not parse gives way to the quick-note default.
      {std::nullopt, "nonsense", {quickNote, "ctrl+shift+space", std::nullopt}},
      {"ctrl+space\n",
       "ctrl+shift+space",
       {quickNote, "ctrl+shift+space",
        "\"ctrl+space?\" isn't a valid hotkey. Using the default ctrl+shift+space instead."}},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> raw;
    if (c.raw) raw = *c.raw;
    EXPECT_EQ(HotkeyResolver::resolve(raw, c.defaultRaw), c.expected) << c.raw.value_or("<none>");
  }
  EXPECT_EQ(HotkeyResolver::resolve(std::optional<std::string_view>{"alt+cmd+d"}),
            (ResolvedHotkey{{2, 2304}, "alt+cmd+d", std::nullopt}));
}

TEST(HotkeyResolverTest, WarningQuotesAtMostSixtyCharacters) {
  const std::string longText(70, 'x');
  const auto resolved = HotkeyResolver::resolve(std::optional<std::string_view>{longText});
  EXPECT_EQ(resolved.parseWarning, "\"" + std::string(60, 'x') +
                                       "…\" isn't a valid hotkey. Using the default "
                                       "ctrl+shift+space instead.");
}

TEST(HotkeyResolverTest, TheProcessEnvironmentWinsUnlessEmpty) {
  klovi::testing::TempDir dir;
  const std::string settings = dir / "klovi.env";
  std::ofstream(settings) << "KLOVI_QUICKNOTE_HOTKEY=alt+shift+k\n";
  platform::FixedEnvironment system({{"HOME", dir.path()}}, dir.path());
  library::RefusalLog refusals([](std::string_view) {});
  platform::FileSystem& fs = platform::FileSystem::posix();
  auto resolve = [&](const std::map<std::string, std::string>& env) {
    return HotkeyResolver::resolve(settings, env, fs, system, refusals);
  };
  EXPECT_EQ(resolve({}), (ResolvedHotkey{{40, 2560}, "alt+shift+k", std::nullopt}));
  EXPECT_EQ(resolve({{"KLOVI_QUICKNOTE_HOTKEY", "cmd+f2"}}),
            (ResolvedHotkey{{120, 256}, "cmd+f2", std::nullopt}));
  EXPECT_EQ(resolve({{"KLOVI_QUICKNOTE_HOTKEY", ""}}).raw, "alt+shift+k");
  EXPECT_EQ(resolve({{"KLOVI_QUICKNOTE_HOTKEY", "f5"}}).parseWarning,
            "\"f5\" isn't a valid hotkey. Using the default ctrl+shift+space instead.");
  EXPECT_EQ(HotkeyResolver::resolve(dir / "missing.env", {}, fs, system, refusals),
            (ResolvedHotkey{{49, 4608}, "ctrl+shift+space", std::nullopt}));
}

}  // namespace
}  // namespace klovi::voice
