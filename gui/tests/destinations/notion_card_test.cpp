// The Notion setup card over the process's Notion objects, with the
// sign-in relay (TLS) and a Notion that plays the API on loopback, and a
// browser that follows the relay's begin page: connect, cancel and connect
// again, a page chosen among the shared ones, the quick-note placements
// staged, a configured destination that needs a new sign-in, a start the
// relay refuses.
#include "klovi/gui/destinations/notion_card.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>

#include "notion_screen_fixture.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using testing::choose;
using testing::click;
using testing::entries;
using testing::findByAccessibleName;
using testing::focusComesTo;
using testing::host;
using testing::readAloud;
using testing::shown;
using testing::type;

constexpr const char* kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";

class NotionCardTest : public testing::NotionScreenTest {
 protected:
  NotionCard& card(std::optional<core::CredentialKeeping> keeping = std::nullopt) {
    setup_ = world_.notionSetup();
    card_ = new NotionCard(
        NotionCard::Parts{*step_, *setup_, [this] { ++staged_; }, hints_, clock_, keeping});
    host(window_, card_);
    return *card_;
  }
  QStringList buttons() {
    QStringList titles;
    for (auto* b : window_.findChildren<QPushButton*>()) {
      if (b->isVisible()) titles << b->text();
    }
    return titles;
  }

  NotionCard* card_ = nullptr;
  int staged_ = 0;
};

TEST_F(NotionCardTest, ConnectCancelConnectAgainAndChooseAPage) {
  card();
  const QString local = QString::fromStdString(
      "Klovi also keeps a local folder for your recordings and for anything it can't deliver: "
      "~/Documents/Klovi.");
  EXPECT_TRUE(readAloud(&window_).contains(local));
  click(shown(&window_, "Connect Notion"));
  ASSERT_TRUE(reaches(StageKind::waiting));
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromUtf8("Waiting for Notion\u2026")));
  EXPECT_EQ(buttons(), QStringList{"Cancel"});
  click(shown(&window_, "Cancel"));
  ASSERT_TRUE(reaches(StageKind::idle));
  EXPECT_EQ(buttons(), QStringList{"Connect Notion"});
  EXPECT_EQ(setup_->message(), std::nullopt);

  click(shown(&window_, "Connect Notion"));
  ASSERT_TRUE(reaches(StageKind::waiting));
  ASSERT_TRUE(world_.signInThroughBrowser(*setup_, kGuardMs));
  ASSERT_TRUE(reaches(StageKind::choosingPage));
  auto* pages = shown<QComboBox>(&window_, "Page");
  EXPECT_EQ(entries(pages),
            (QStringList{QString::fromUtf8("Choose\u2026"), "Team space", "Projects"}));
  // "Choose…" chooses nothing; the menu always reads it.
  choose(pages, QString::fromUtf8("Choose\u2026"));
  EXPECT_EQ(setup_->stage().kind, StageKind::choosingPage);
  EXPECT_EQ(step_->notionSelection, std::nullopt);
  choose(pages, "Team space");
  ASSERT_TRUE(reaches(StageKind::connected));
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromUtf8("Connected \u00b7 Acme")));
  EXPECT_EQ(buttons(), QStringList{"Disconnect"});
  ASSERT_TRUE(step_->notionSelection.has_value());
  EXPECT_EQ(step_->selectedKind, core::DestinationStep::Kind::notion);
  EXPECT_EQ(step_->notionSelection->workspaceID, kWorkspace);
  EXPECT_EQ(step_->notionSelection->pageID, World::kTeamPage);
  EXPECT_EQ(step_->notionSelection->pageTitle, "Team space");
  EXPECT_FALSE(step_->notionSelection->dataSourceID.empty());
  EXPECT_EQ(step_->notionSelection->appendMode, "periodic");
  EXPECT_GE(staged_, 1);
  EXPECT_TRUE(readAloud(&window_).contains(local));
}

// Daily, weekly or one pinned page: each placement is staged as it is
// chosen, the pinned page's name exactly as typed, at every keystroke.
TEST_F(NotionCardTest, EachQuickNotePlacementIsStaged) {
  card();
  connectTo("Projects");
  auto* placement = shown<QComboBox>(&window_, "Quick notes go to");
  EXPECT_EQ(entries(placement), (QStringList{"Daily page", "Weekly page", "Pinned page"}));
  EXPECT_FALSE(findByAccessibleName(&window_, "Quick note page name")->isVisible());

  choose(placement, "Weekly page");
  EXPECT_EQ(step_->notionSelection->appendMode, "weekly");
  EXPECT_EQ(step_->notionSelection->appendNoteTitle, "");
  choose(placement, "Pinned page");
  EXPECT_EQ(step_->notionSelection->appendMode, "note");
  auto* name = shown<QLineEdit>(&window_, "Quick note page name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->placeholderText(), "Quick notes");
  const int before = staged_;
  type(name, " Inbox ");
  EXPECT_EQ(staged_ - before, 7);
  EXPECT_EQ(step_->notionSelection->appendNoteTitle, " Inbox ");
  choose(placement, "Daily page");
  EXPECT_EQ(step_->notionSelection->appendMode, "periodic");
  EXPECT_EQ(step_->notionSelection->appendNoteTitle, "");
  // The model keeps the name for when the pinned page is chosen again.
  choose(placement, "Pinned page");
  EXPECT_EQ(step_->notionSelection->appendNoteTitle, " Inbox ");
}

// A Notion destination in force whose workspace has no connection here:
// the card opens on it, asks for a new sign-in, and a cancelled one comes
// back to that.
TEST_F(NotionCardTest, AConfiguredDestinationWithoutItsConnectionAsksToReconnect) {
  const std::string home = world_.home() + "/Documents/Klovi";
  std::filesystem::create_directories(home);
  World::write(world_.settingsPath(), "export KLOVI_NOTES_DIR=\"" + home + "\"\n");
  World::write(
      world_.destinationsPath(),
      std::string(R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)") +
          R"("display_name":"Team space","credential_ref":"com.brenlow.klovi.notion.)" +
          kWorkspace + R"(","config":{"data_source_id":")" + World::kOtherPage +
          R"(","parent_page_id":")" + World::kTeamPage +
          R"(","page_title":"Team space","workspace_name":"Acme","append_mode":"weekly"}}],)"
          R"("defaults":{"meeting":"notion","quick-note":"notion","import":"notion"}})");
  ASSERT_TRUE(step_->readyDestinationSummary().has_value());
  card();
  ASSERT_TRUE(reaches(StageKind::reconnect));
  EXPECT_EQ(buttons(), QStringList{"Reconnect Notion"});
  EXPECT_FALSE(findByAccessibleName(&window_, "Quick notes go to")->isVisible());
  // The restored selection is staged as it came.
  ASSERT_TRUE(step_->notionSelection.has_value());
  EXPECT_EQ(step_->notionSelection->pageTitle, "Team space");
  EXPECT_EQ(step_->notionSelection->appendMode, "weekly");
  click(shown(&window_, "Reconnect Notion"));
  ASSERT_TRUE(reaches(StageKind::waiting));
  click(shown(&window_, "Cancel"));
  ASSERT_TRUE(reaches(StageKind::reconnect));
}

// Under the connected workspace the card says where the connection is
// kept, here a sealed file in the home folder with its advice, read by a
// screen reader; nothing before a connection.
TEST_F(NotionCardTest, WhereTheConnectionIsKeptIsToldUnderTheConnectedWorkspace) {
  platform::SecretStorePaths paths;
  paths.file = world_.home() + "/.local/share/klovi/secrets.sealed";
  paths.keyFile = world_.home() + "/.config/klovi/secrets.key";
  const auto keeping = core::CredentialKeeping::sealedFile(paths);
  card(keeping);
  const QString where = QString::fromStdString(keeping.whereText());
  const QString advice = QString::fromStdString(keeping.adviceText().value());
  EXPECT_FALSE(readAloud(&window_).contains(where));
  connectTo("Team space");
  const QStringList heard = readAloud(&window_);
  EXPECT_TRUE(heard.contains(where));
  EXPECT_TRUE(heard.contains(advice));
  ASSERT_NE(card_->keepingLines(), nullptr);
  EXPECT_TRUE(card_->keepingLines()->isVisible());
}

TEST_F(NotionCardTest, AStartTheRelayRefusesShowsTheMessageBesideConnect) {
  world_.relay().failStarts(500, R"({"error":"server_error"})");
  card();
  click(shown(&window_, "Connect Notion"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup_->message().has_value(); }, kGuardMs));
  ASSERT_TRUE(reaches(StageKind::idle));
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromStdString(*setup_->message())));
  EXPECT_EQ(*setup_->message(), "Couldn't connect to Notion. Try again.");
  EXPECT_EQ(buttons(), QStringList{"Connect Notion"});
  EXPECT_EQ(step_->notionSelection, std::nullopt);
}

// Walked by keyboard: Space on "Connect Notion" leaves the focus on
// "Cancel" of the view that follows, and Space there brings it back.
TEST_F(NotionCardTest, AKeyboardWalkKeepsTheFocusOnTheStagesButton) {
  card();
  QWidget* connect = shown(&window_, "Connect Notion");
  ASSERT_NE(connect, nullptr);
  connect->setFocus(Qt::TabFocusReason);
  QTest::keyClick(connect, Qt::Key_Space);
  ASSERT_TRUE(reaches(StageKind::waiting));
  ASSERT_TRUE(focusComesTo(&window_, "Cancel", kGuardMs));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(reaches(StageKind::idle));
  ASSERT_TRUE(focusComesTo(&window_, "Connect Notion", kGuardMs));
}

}  // namespace
}  // namespace klovi::gui::destinations
