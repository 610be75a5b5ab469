// The template roster as the helper reads it: documents from a table, and
// real files in a temporary folder for the reading and change rules.
#include "klovi/menubar/shortcut_roster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "klovi/menubar/hotkey_keys.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/x11/x_hotkeys.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::menubar {
namespace {

// The hotkey is pasted in as raw JSON, so a case can pass null or a wrong type. Id and name are
// not escaped and must hold no quotes or backslashes.
std::string entry(const std::string& id, const std::string& name, const std::string& hotkey = "") {
  return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\"" +
         (hotkey.empty() ? "" : ",\"hotkey\":" + hotkey) + "}";
}

// The extra text lands right after the array, so it has to bring its own leading comma.
std::string document(const std::string& entries, const std::string& extra = "") {
  return "{\"v\":1,\"shortcuts\":[" + entries + "]" + extra + "}";
}

// Faults have three reaches. A missing member or a wrong type rejects the document, a bad id or
// name drops its row, and a hotkey without a usable modifier drops only the hotkey.
TEST(ShortcutRosterTest, DocumentsAreReadAllOrNothing) {
  // Key code 46 is the m key and mask 256, or 0x0100, is Super, as the key table at the end of
  // this file shows.
  const RosterHotkey superM{46, 256};
  const struct {
    const char* name;
    std::string text;
    // No value also stands for a well-formed document that leaves neither a row nor a start
    // hotkey, so a caller never gets an empty roster.
    std::optional<ShortcutRoster> roster;
  } cases[] = {
      {"a row with its hotkey",
       document(entry("builtin.one-on-one", "1:1", "{\"key_code\":46,\"modifiers\":256}")),
       ShortcutRoster{{{"builtin.one-on-one", "1:1", superM}}, std::nullopt}},
      {"version 2 is ignored", "{\"v\":2,\"shortcuts\":[" + entry("a", "A") + "]}", std::nullopt},
      {"no version", "{\"shortcuts\":[" + entry("a", "A") + "]}", std::nullopt},
      {"no rows and no start", document(""), std::nullopt},
      {"a null start", document("", ",\"start\":null"), std::nullopt},
      {"a start alone", document("", ",\"start\":{\"key_code\":15,\"modifiers\":4352}"),
       ShortcutRoster{{}, RosterHotkey{15, 4352}}},
      {"a start without a modifier",
       document(entry("a", "A"),
                ",\"start\":{\"key_code\":15,"
                "\"modifiers\":1024}"),
       ShortcutRoster{{{"a", "A", std::nullopt}}, std::nullopt}},
      {"a row without a name spoils the file", document("{\"id\":\"a\"}," + entry("b", "B")),
       std::nullopt},
      {"an empty name is left out", document(entry("a", "") + "," + entry("b", "B")),
       ShortcutRoster{{{"b", "B", std::nullopt}}, std::nullopt}},
      {"ids outside the alphabet are left out",
       document(entry("ok.id_1-2", "A") + "," + entry("has blank", "B") + "," +
                entry("caf\u00e9", "C")),
       ShortcutRoster{{{"ok.id_1-2", "A", std::nullopt}}, std::nullopt}},
      {"64 characters of id are kept, 65 not",
       document(entry(std::string(64, 'a'), "A") + "," + entry(std::string(65, 'b'), "B")),
       ShortcutRoster{{{std::string(64, 'a'), "A", std::nullopt}}, std::nullopt}},
      {"a name of 64 characters is kept, 65 not",
       document(entry("a",
                      [] {
                        std::string name;
                        // Each round adds a letter and a combining accent, two code points in
                        // three bytes. The name is 128 code points and 192 bytes long and is still
                        // kept, so the limit of 64 counts characters as a reader sees them.
                        for (int i = 0; i < 64; ++i) name += "e\u0301";
                        return name;
                      }()) +
                "," + entry("b", std::string(65, 'x'))),
       ShortcutRoster{{{"a",
                        [] {
                          // The expected name is built from the same code points, so the accents
                          // must come back as they were and not merged into single letters.
                          std::string name;
                          for (int i = 0; i < 64; ++i) name += "e\u0301";
                          return name;
                        }(),
                        std::nullopt}},
                      std::nullopt}},
      {"a hotkey without a modifier keeps its row",
       document(entry("a", "A", "{\"key_code\":46,\"modifiers\":0}") + "," +
                entry("b", "B", "{\"key_code\":46,\"modifiers\":1024}")),
       ShortcutRoster{{{"a", "A", std::nullopt}, {"b", "B", std::nullopt}}, std::nullopt}},
      {"a null hotkey is none", document(entry("a", "A", "null")),
       ShortcutRoster{{{"a", "A", std::nullopt}}, std::nullopt}},
      {"a key code as text", document(entry("a", "A", "{\"key_code\":\"46\",\"modifiers\":256}")),
       std::nullopt},
      {"a key code past 32 bits",
       document(entry("a", "A", "{\"key_code\":4294967296,\"modifiers\":256}")), std::nullopt},
      {"a negative mask", document(entry("a", "A", "{\"key_code\":46,\"modifiers\":-1}")),
       std::nullopt},
      {"a fraction", document(entry("a", "A", "{\"key_code\":46.5,\"modifiers\":256}")),
       std::nullopt},
      {"a repeated id empties it", document(entry("a", "A") + "," + entry("a", "Again")),
       std::nullopt},
      {"not JSON", "{\"v\":1,", std::nullopt},
      {"not an object", "[1]", std::nullopt},
      {"no shortcuts", "{\"v\":1}", std::nullopt},
      {"shortcuts of another type", "{\"v\":1,\"shortcuts\":{}}", std::nullopt},
  };
  // The whole roster is compared, so the order of the rows and the hotkeys left out count too.
  for (const auto& c : cases) EXPECT_EQ(ShortcutRoster::parse(c.text), c.roster) << c.name;
}

TEST(ShortcutRosterTest, OnlyTheFirst64EntriesAreLookedAt) {
  // The bad entry comes first to show that a dropped row still uses up one of the 64 places.
  std::string entries = entry("bad id", "X");
  for (int i = 1; i < 70; ++i) entries += "," + entry("t" + std::to_string(i), "T");
  const auto roster = ShortcutRoster::parse(document(entries));
  ASSERT_TRUE(roster.has_value());
  // The places go to the bad entry and t1 to t63, which makes 64. One is dropped and 63 stay,
  // while t64 to t69 are past the limit.
  ASSERT_EQ(roster->shortcuts.size(), 63u) << "the first was dropped, the 65th never seen";
  EXPECT_EQ(roster->shortcuts.back().id, "t63");
  // A bad member past them still spoils the file: it is decoded whole.
  EXPECT_EQ(ShortcutRoster::parse(document(entries + ",{\"id\":5,\"name\":\"N\"}")), std::nullopt);
}

TEST(ShortcutRosterTest, TheFileIsARegularFileOfAtMostTwoMebibytes) {
  klovi::testing::TempDir tmp;
  auto& fs = platform::FileSystem::posix();
  const std::string path = tmp / "template-shortcuts.json";
  const std::string text = document(entry("a", "A"));
  // Blanks after the JSON change nothing in its meaning, so this file and the next differ only in
  // size, by one byte across the limit.
  klovi::testing::writeFile(path, text + std::string(ShortcutRoster::kMaxBytes - text.size(), ' '));
  EXPECT_TRUE(ShortcutRoster::read(fs, path).has_value()) << "exactly 2 MiB";
  klovi::testing::writeFile(path,
                            text + std::string(ShortcutRoster::kMaxBytes + 1 - text.size(), ' '));
  EXPECT_EQ(ShortcutRoster::read(fs, path), std::nullopt) << "2 MiB + 1";
  // The link's target is a good roster, so the refusal below can only be due to the link.
  klovi::testing::writeFile(tmp / "kept.json", text);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(tmp / "kept.json", path);
  EXPECT_EQ(ShortcutRoster::read(fs, path), std::nullopt) << "a link";
  EXPECT_EQ(ShortcutRoster::signature(fs, path), std::nullopt) << "a link has no signature";
  std::filesystem::remove(path);
  // A plain open of a FIFO for reading waits for a writer, and there is none here. The reader must
  // find out the file's type without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(ShortcutRoster::read(fs, path), std::nullopt) << "a FIFO";
  EXPECT_EQ(ShortcutRoster::signature(fs, path), std::nullopt);
}

TEST(ShortcutRosterTest, TheSignatureIsTheModificationTimeAndSize) {
  klovi::testing::TempDir tmp;
  auto& fs = platform::FileSystem::posix();
  const std::string path = tmp / "roster.json";
  // A missing file has no signature, so its appearing and its going both show as a change.
  EXPECT_EQ(ShortcutRoster::signature(fs, path), std::nullopt);
  klovi::testing::writeFile(path, "12345");
  // The time is set by hand because the one given by the write could not be known beforehand.
  const std::chrono::system_clock::time_point at(std::chrono::seconds(1'700'000'000) +
                                                 std::chrono::nanoseconds(42));
  ASSERT_TRUE(fs.setModified(path, at).has_value());
  // The parts are seconds, nanoseconds and size in bytes. The nanoseconds are not padded, so ".42"
  // means 42 ns and not a fraction of a second: the text is for comparing, not for reading back as
  // a time.
  EXPECT_EQ(ShortcutRoster::signature(fs, path), "1700000000.42-5");
}

TEST(ShortcutRosterTest, ThePathFollowsItsVariable) {
  platform::FixedEnvironment env(std::map<std::string, std::string>{{"HOME", "/home/ada"}});
  EXPECT_EQ(ShortcutRoster::path(env), "/home/ada/.config/klovi/template-shortcuts.json");
  // An empty variable counts as unset and gives the default path, not an empty one.
  env.set("KLOVI_TEMPLATE_SHORTCUTS_FILE", "");
  EXPECT_EQ(ShortcutRoster::path(env), "/home/ada/.config/klovi/template-shortcuts.json");
  // The tilde is expanded from the environment's own HOME, not from that of the user running the
  // test.
  env.set("KLOVI_TEMPLATE_SHORTCUTS_FILE", "~/elsewhere.json");
  EXPECT_EQ(ShortcutRoster::path(env), "/home/ada/elsewhere.json");
}

TEST(ShortcutRosterTest, KeyCodesAndMasksBecomeTheDisplaysHotkeys) {
  using namespace platform::x11;
  // Code 0 is a real key, so zero cannot stand for "no key". The last row is the largest 32-bit
  // value, which must get the plain answer for an unknown code and not be used as an unchecked
  // index.
  const std::pair<std::uint32_t, std::optional<std::string_view>> keys[] = {
      {0, "a"},
      {46, "m"},
      {15, "r"},
      {29, "0"},
      {18, "1"},
      {49, "space"},
      {122, "f1"},
      {111, "f12"},
      {36, std::nullopt},
      {123, std::nullopt},
      {105, std::nullopt},
      {10, std::nullopt},
      {4294967295u, std::nullopt},
  };
  for (const auto& [code, name] : keys) EXPECT_EQ(hotkeyKeyName(code), name) << code;
  // 0x1100 is 0x1000 and 0x0100 together, and each bit is translated on its own. It is the 4352 of
  // the start hotkey in the documents above.
  EXPECT_EQ(hotkeyModifiers(0x1100), kHotkeyControl | kHotkeySuper);
  EXPECT_EQ(hotkeyModifiers(0x0A00), kHotkeyAlt | kHotkeyShift);
  EXPECT_EQ(hotkeyModifiers(0x0400 | 0x0100), kHotkeySuper) << "other bits count for nothing";
  // A mask with only ignored bits comes out as zero, the same as no modifier. This fits the
  // documents above, where a hotkey with mask 1024 is left out.
  EXPECT_EQ(hotkeyModifiers(0x0400), 0u);
}

}  // namespace
}  // namespace klovi::menubar
