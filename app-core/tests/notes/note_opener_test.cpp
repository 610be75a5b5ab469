// NoteOpener's link building, and its file and vault checks over real
// files (the link checks themselves are tested with the record bar's).
#include "klovi/app/notes/note_opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Target = NoteOpener::AppleNotesTarget;

constexpr std::string_view kUUID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
// A note id holds the UUID of its store between the scheme and "/ICNote/". That is what lets a
// link be refused when the id is paired with another store's UUID.
const std::string kNote = "x-coredata://" + std::string(kUUID) + "/ICNote/p12";
// These are 32 lower-case hex digits without hyphens, the compact form expected in the links. The
// hyphenated upper-case id passed to notionPageURL below has the same digits and must come out as
// this.
const std::string kPage = "0123456789abcdef0123456789abcdef";
const std::string kBlock = "fedcba9876543210fedcba9876543210";

TEST(NoteOpenerTest, AnAppleNotesLinkIsBuiltOnlyForANoteOfItsOwnStore) {
  // The link is read back into its target rather than compared as text, so the test holds building
  // and parsing to each other without fixing the link's spelling.
  const auto built = NoteOpener::appleNotesShowURL(kNote, kUUID);
  ASSERT_TRUE(built);
  EXPECT_EQ(NoteOpener::appleNotesTarget(*built), (Target{kNote, std::string(kUUID)}));
  EXPECT_TRUE(NoteOpener::opensInApp(*built));
  EXPECT_FALSE(NoteOpener::opensInApp("https://www.notion.so/" + kPage));
  // The same store in lower case is another store.
  EXPECT_EQ(NoteOpener::appleNotesShowURL(kNote, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"),
            std::nullopt);
  EXPECT_EQ(NoteOpener::appleNotesShowURL(kNote, "00000000-0000-0000-0000-000000000000"),
            std::nullopt);
  // One more path part after the "p" number spoils the shape, and the builder refuses such an id
  // even when the store's UUID matches.
  EXPECT_FALSE(
      NoteOpener::isNoteIdShaped("x-coredata://" + std::string(kUUID) + "/ICNote/p1/extra"));
  EXPECT_EQ(NoteOpener::appleNotesShowURL(kNote + "/extra", kUUID), std::nullopt);
}

TEST(NoteOpenerTest, NotionLinksAreCompactLowerCaseAndOnlyWhenNotionIsOn) {
  const std::string page = "https://www.notion.so/" + kPage;
  // The block id becomes the fragment after "#", so the link leads to a place within the page.
  EXPECT_EQ(NoteOpener::notionPageURL("01234567-89AB-CDEF-0123-456789ABCDEF", kBlock),
            page + "#" + kBlock);
  platform::FileSystem& posix = platform::FileSystem::posix();
  // The same link passes and then fails, so the last argument alone decides.
  EXPECT_TRUE(NoteOpener::isOpenableNoteURL(posix, page, true));
  EXPECT_FALSE(NoteOpener::isOpenableNoteURL(posix, page, false));

  delivery::DestinationProfile notion;
  notion.profileId = "N";
  notion.connector = delivery::ConnectorType::notion;
  notion.config.emplace("parent_page_id", delivery::JSONValue::string(kPage));
  EXPECT_EQ(NoteOpener::notionDestinationPageURL(&notion, true), page);
  EXPECT_EQ(NoteOpener::notionDestinationPageURL(&notion, false), std::nullopt);
  EXPECT_EQ(NoteOpener::notionDestinationPageURL(nullptr, true), std::nullopt);
  // The config still holds a valid parent_page_id, so the missing link can only come from the
  // connector type.
  notion.connector = delivery::ConnectorType::obsidian;
  EXPECT_EQ(NoteOpener::notionDestinationPageURL(&notion, true), std::nullopt);
}

TEST(NoteOpenerTest, LandingsAndVaultNotesMustBeRealMarkdownFiles) {
  klovi::testing::TempDir dir;
  platform::FileSystem& posix = platform::FileSystem::posix();
  // Three ways to reach a note are laid out: the real file, a file link to it and a folder link to
  // its folder. The note outside exists too, so refusing it cannot be put down to a missing file.
  fs::create_directories(dir / "vault/real");
  std::ofstream(dir / "vault/real/Note.md") << "x";
  std::ofstream(dir / "Outside.md") << "x";
  fs::create_symlink(dir / "vault/real/Note.md", dir / "vault/Link.md");
  fs::create_directory_symlink(dir / "vault/real", dir / "vault/alias");

  EXPECT_TRUE(NoteOpener::isOpenableLandingPath(posix, dir / "vault/real/Note.md"));
  // This is the same note by a relative path, which is refused whatever the working directory is.
  EXPECT_FALSE(NoteOpener::isOpenableLandingPath(posix, "vault/real/Note.md"));
  // The link itself is judged, not the regular file it points to.
  EXPECT_FALSE(NoteOpener::isRegularFile(posix, dir / "vault/Link.md"));

  const std::optional<std::string> vault = dir / "vault";
  // A folder link on the way is accepted when it leads to a place within the vault, unlike a link
  // in the note's own position.
  EXPECT_TRUE(NoteOpener::isOpenableNote(posix, dir / "vault/alias/Note.md", vault));
  // The path starts with the vault's own text but ".." leads out of it, so comparing prefixes
  // would not be enough.
  EXPECT_FALSE(NoteOpener::isOpenableNote(posix, dir / "vault/../Outside.md", vault));
  EXPECT_FALSE(NoteOpener::isOpenableNote(posix, dir / "vault", vault));

  // Slashes stay as they are, while the space and the brackets are percent-encoded: " (1)" becomes
  // "%20%281%29".
  EXPECT_EQ(NoteOpener::obsidianURL("/Vault/Meetings/Stand up (1).md"),
            "obsidian://open?path=/Vault/Meetings/Stand%20up%20%281%29.md");
  EXPECT_TRUE(NoteOpener::isOpenableNoteURL(posix, NoteOpener::obsidianURL("/x.md"), false));
}

}  // namespace
}  // namespace klovi::app
