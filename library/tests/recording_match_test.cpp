/*
 * Checks how a recording row is matched against a search query: haystack gathers the row's texts,
 * and matches looks for the trimmed query, letter case aside, inside one of them. The callable
 * form of matches takes the texts from a builder, so gathering can wait until a query needs it.
 * Folding goes beyond ASCII, as "STRASSE" finds a folder spelt with a sharp s.
 */
#include "klovi/library/recording_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::library {
namespace {

RecordingRow row(std::optional<std::string> target, HistorySource source) {
  return RecordingRow{.id = "M", .target = std::move(target), .source = source};
}

TEST(RecordingMatch, HaystackInOrderWithoutEmptyTexts) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(
      RecordingMatch::haystack(row("/v/A.md", HistorySource::importAudio), "A", "Title", "Folder"),
      (Texts{"A", "/v/A.md", "import-audio", "Title", "Folder"}));
  // The first text stays even when empty. The empty target, empty title and missing folder are
  // dropped, and a plain recording adds no source word, so one empty text is left.
  EXPECT_EQ(RecordingMatch::haystack(row("", HistorySource::recording), "", "", std::nullopt),
            (Texts{""}));
  EXPECT_EQ(
      RecordingMatch::haystack(row(std::nullopt, HistorySource::split), "x", std::nullopt, ""),
      (Texts{"x", "split"}));
  EXPECT_EQ(RecordingMatch::haystack(row(std::nullopt, HistorySource::importText), "x", {}, {}),
            (Texts{"x", "import"}));
}

TEST(RecordingMatch, WholeQueryInOneTextLetterCaseAside) {
  const auto recording = row("/vault/Weekly Sync.md", HistorySource::recording);
  const auto textImport = row("/vault/Call notes.md", HistorySource::importText);
  const auto audioImport = row("/vault/Interview.md", HistorySource::importAudio);
  // With no target and, outside the "board" case, no title, this row is the one shown as "(no
  // note)".
  const auto untitled = row(std::nullopt, HistorySource::recording);
  struct Case {
    std::string query;
    std::vector<bool> kept;  // recording, text import, audio import, untitled
  };
  // "sync weekly" fails because the query is sought as one run of characters, not word by word.
  // "import" keeps both imports, being also the start of "import-audio".
  const Case cases[] = {
      {" \n\t", {true, true, true, true}},
      {"import", {false, true, true, false}},
      {"IMPORT-AUDIO", {false, false, true, false}},
      {"weekly sync", {true, false, false, false}},
      {"sync weekly", {false, false, false, false}},
      {"  WEEKLY  ", {true, false, false, false}},
      {"(no note)", {false, false, false, true}},
      {"board", {true, true, true, true}},  // every note title below holds it
      {".md", {true, true, true, false}},
  };
  const std::vector<const RecordingRow*> rows = {&recording, &textImport, &audioImport, &untitled};
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto title = c.query == "board" ? std::optional<std::string>("Board Review")
                                            : std::optional<std::string>();
      EXPECT_EQ(RecordingMatch::matches(*rows[i], title, std::nullopt, c.query), c.kept[i])
          << c.query << " row " << i;
    }
  }
  // A folder name counts; a blank query never builds the haystack.
  EXPECT_TRUE(RecordingMatch::matches(untitled, std::nullopt,
                                      "Stra\xC3\x9F"
                                      "e",
                                      "STRASSE"));
  bool built = false;
  EXPECT_TRUE(RecordingMatch::matches("  ", [&] {
    built = true;
    return std::vector<std::string>{};
  }));
  EXPECT_FALSE(built);
}

}  // namespace
}  // namespace klovi::library
