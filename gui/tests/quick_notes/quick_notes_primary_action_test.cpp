// The Quick notes window's primary action over the real inbox of a
// temporary home: what it offers for a note with nothing selected, one sent
// to Notion while Notion is off, one sent to an Obsidian vault (and what is
// left once the vault note is gone), each with its label, help, state word
// and whether it runs.
#include "klovi/gui/quick_notes/quick_notes_primary_action.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <filesystem>

#include "klovi/testing/file_contents.h"
#include "quick_notes_home.h"

namespace klovi::gui::quick_notes {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::kGuardMs;
using Action = QuickNotesPrimaryAction;

class QuickNotesPrimaryActionTest : public testing::QuickNotesHome {
 protected:
  Action action() { return Action::of(model()); }
  void send() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settle());
  }
};

TEST_F(QuickNotesPrimaryActionTest, WithNothingSelectedThereIsNoButton) {
  ASSERT_NE(open(), nullptr);
  EXPECT_FALSE(action().shown);
  EXPECT_EQ(action().identity, "none");
  EXPECT_FALSE(control(QStringLiteral("Note commands"))->isVisible());
}

TEST_F(QuickNotesPrimaryActionTest, ANoteSentToNotionWhileNotionIsOffCannotBeOpened) {
  keep("draft the agenda", at(2027, 1, 4, 9, 15));
  ASSERT_NE(open(), nullptr);
  const std::string id = model().selectedID().value_or("");
  recordPromote(id, "notion", "CHAIN-N");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model().selectedItem()->promoted; }, kGuardMs));
  const Action a = action();
  EXPECT_EQ(a.label, "Sent to Notion");
  EXPECT_EQ(a.help, "Sent. Klovi can't find the page.");
  EXPECT_EQ(a.identity, "sent");
  EXPECT_FALSE(a.enabled);
  EXPECT_EQ(model().notionOpenURL(*model().selectedItem()), std::nullopt);
  EXPECT_EQ(model().fileOpen(*model().selectedItem()), std::nullopt);
  EXPECT_EQ(view().rail().list()->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("9:15 AM, draft the agenda, Sent to Notion"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace, Qt::ControlModifier);
  ASSERT_NE(view().deleteConfirmation(), nullptr);
  EXPECT_EQ(view().deleteConfirmation()->informativeText(),
            QStringLiteral("Removes the note from Klovi. Nothing changes in Notion."));
  view().deleteConfirmation()->reject();
}

TEST_F(QuickNotesPrimaryActionTest, ANoteSentToAVaultOpensInObsidianWhileItsNoteIsThere) {
  klovi::testing::writeFile(dir_ / ".config/klovi/destinations.json",
                            R"({"v":1,"profiles":[{"profile_id":"vault","connector":"obsidian",)"
                            R"("config":{"vault_path":")" +
                                notesDir() + R"("}}],"defaults":{"quick-note":"vault"}})");
  keep("draft the agenda", at(2027, 1, 4, 9, 15));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(action().label, "Send to vault");
  EXPECT_EQ(action().help, "Send this note to your vault (Ctrl+Enter)");
  EXPECT_EQ(action().identity, "send");
  send();
  ASSERT_TRUE(QTest::qWaitFor([&] { return action().label == "Open in Obsidian"; }, kGuardMs));
  EXPECT_EQ(action().help, "Open the vault note this was sent to (Ctrl+Enter)");
  EXPECT_EQ(action().identity, "open");
  (void)opened(false);
  send();
  // The temporary folder's name needs no escaping.
  EXPECT_EQ(opened(), "obsidian://open?path=" + todaysNote() + "\n");

  // The vault note gone: sent, and nowhere to open it.
  fs::remove(todaysNote());
  model().reload();
  ASSERT_TRUE(QTest::qWaitFor([&] { return action().label == "Sent to vault"; }, kGuardMs));
  EXPECT_EQ(action().help, "Already sent to your vault. Klovi can't find the note it went to");
  EXPECT_EQ(action().identity, "sent");
  EXPECT_FALSE(action().enabled);
}

}  // namespace
}  // namespace klovi::gui::quick_notes
