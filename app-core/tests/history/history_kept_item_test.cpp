// The identity of a kept quick-note recording as the history lists it.
#include <gtest/gtest.h>

#include "klovi/app/history/kept_quick_note_item.h"

namespace klovi::app::KeptQuickNoteAudio {
namespace {

constexpr const char* kFolder = "/tmp/klovi-quicknote-6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C";

// The id is "kept-" followed by the folder's last path component, with /tmp/ dropped. The two
// items share the folder and differ in audio path, time, reason and folder identity at once, so
// equal ids show that none of these enters the id.
TEST(KeptQuickNoteItemTest, TheIdIsTheWholeFolderNameWhateverTheItemHolds) {
  const Item importable(kFolder, std::string(kFolder) + "/capture.m4a", 1700000000,
                        "The quick note could not be transcribed.", FolderID{2049, 77});
  const Item silent(kFolder, std::nullopt, 1700000100, "Nothing was recorded.", std::nullopt);
  EXPECT_EQ(importable.id(), "kept-klovi-quicknote-6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C");
  EXPECT_EQ(silent.id(), importable.id());
  EXPECT_TRUE(importable.isImportable());
  EXPECT_FALSE(silent.isImportable());
}

// Path, audio, time and reason stay the same in each pair, and the identity changes in one place
// at a time: its second number, its first number, or its absence.
TEST(KeptQuickNoteItemTest, ItemsOfAnotherFolderIdentityAreUnequal) {
  const Item listed(kFolder, std::nullopt, 1700000000, "r", FolderID{2049, 77});
  EXPECT_EQ(listed, Item(kFolder, std::nullopt, 1700000000, "r", FolderID{2049, 77}));
  EXPECT_NE(listed, Item(kFolder, std::nullopt, 1700000000, "r", FolderID{2049, 78}));
  EXPECT_NE(listed, Item(kFolder, std::nullopt, 1700000000, "r", FolderID{2050, 77}));
  EXPECT_NE(listed, Item(kFolder, std::nullopt, 1700000000, "r", std::nullopt));
}

}  // namespace
}  // namespace klovi::app::KeptQuickNoteAudio
