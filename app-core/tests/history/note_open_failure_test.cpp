/*
 * Checks one table of links and expected texts: the wording follows the link's scheme, and the
 * note's path is added at the end only when it is known.
 */
#include "klovi/app/history/note_open_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace klovi::app {
namespace {

TEST(NoteOpenFailureTest, TheMessageNamesWhatDidNotOpenAndWhereTheFileIs) {
  // The second row shows that the scheme is recognised in capitals and printed in lower case. A
  // bare path such as /n/Note.md has no scheme and is worded as a file: link.
  const struct {
    const char* url;
    std::optional<std::string> file;
    const char* message;
  } cases[] = {
      {"obsidian://open?path=%2Fv%2FNote.md", "/v/Note.md",
       "Nothing on this computer opens obsidian: links, so Obsidian could not show the note. "
       "Install Obsidian and open the vault in it once: it then takes these links. The note's "
       "file is /v/Note.md."},
      {"OBSIDIAN://open?vault=v", std::nullopt,
       "Nothing on this computer opens obsidian: links, so Obsidian could not show the note. "
       "Install Obsidian and open the vault in it once: it then takes these links."},
      {"file:///n/Note.md", "/n/Note.md",
       "Nothing on this computer opened the note's file: link. The note's file is /n/Note.md."},
      {"/n/Note.md", std::nullopt, "Nothing on this computer opened the note's file: link."},
      {"https://www.notion.so/abc", std::nullopt,
       "Nothing on this computer opened the note's https: link."},
  };
  for (const auto& c : cases) {
    // The link is printed on failure because all rows share this one assertion.
    EXPECT_EQ(NoteOpenFailure::message(c.url, c.file), c.message) << c.url;
  }
}

}  // namespace
}  // namespace klovi::app
