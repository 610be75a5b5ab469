/*
 * Checks which audio paths a recording row and a note yield together, and how lines that mention
 * audio are cut from a text.
 */
#include "klovi/library/audio_references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::library {
namespace {

using Paths = std::vector<std::string>;

TEST(AudioReferences, PathsOfRowAndNote) {
  const auto row = [](std::optional<std::string> audio) {
    return std::optional<RecordingRow>(RecordingRow{.id = "M", .audio = std::move(audio)});
  };
  const auto note = [](std::optional<std::string> audio) {
    NoteText text;
    text.audioPath = std::move(audio);
    return std::optional<NoteText>(text);
  };
  // Paths that don't start with a slash are expected to be dropped, a path shared by row and note
  // to be listed once, and the row's path to come before the note's.
  EXPECT_EQ(AudioReferences::paths(std::nullopt, std::nullopt), Paths{});
  EXPECT_EQ(AudioReferences::paths(row("rel.m4a"), note("~/a.m4a")), Paths{});
  EXPECT_EQ(AudioReferences::paths(row("/a.m4a"), note("/a.m4a")), Paths{"/a.m4a"});
  EXPECT_EQ(AudioReferences::paths(row("/a.m4a"), note("/b.m4a")), (Paths{"/a.m4a", "/b.m4a"}));
  EXPECT_EQ(AudioReferences::paths(row("rel.m4a"), note("/b.m4a")), Paths{"/b.m4a"});
}

TEST(AudioReferences, RedactionTable) {
  struct Case {
    std::string text;
    Paths paths;
    std::string expected;
  };
  // A line goes whole, with its line feed. "_Audio:" counts only after nothing but blanks, so "-
  // _Audio: x" stays, while a path counts anywhere in its line. The empty path must match nothing,
  // or "one" would go too.
  const std::vector<Case> cases = {
      {"a\n_Audio: [[x]]", {}, "a\n"},
      {"_Audio: x\nb", {}, "b"},
      {"a\n \t_Audio: x\nb\n", {}, "a\nb\n"},
      {"a\n- _Audio: x\nb", {}, "a\n- _Audio: x\nb"},
      {"see _Audio: inline", {}, "see _Audio: inline"},
      {"one\nthe file /rec/a.m4a is here\nthree\n", {"/rec/a.m4a"}, "one\nthree\n"},
      {"one\n  /rec/b.m4a\n", {"/rec/a.m4a", "/rec/b.m4a", ""}, "one\n"},
      {"nothing to see\n", {"/rec/a.m4a"}, "nothing to see\n"},
      {"", {"/rec/a.m4a"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioReferences::redact(c.text, c.paths), c.expected) << c.text;
  }
  // An empty path is a substring of every text and must not count; a real path needs no boundary
  // after it.
  EXPECT_FALSE(AudioReferences::mayHold("plain", {""}));
  EXPECT_TRUE(AudioReferences::mayHold("x/a.m4ay", {"/a.m4a"}));
}

}  // namespace
}  // namespace klovi::library
