// The Notion place rows over the process's Notion objects, the sign-in
// relay and a Notion that plays the API on loopback: a page set up applies
// once by itself, the page changes in place through the page menu, the
// placement and a pinned page's committed name apply, and where the
// connection is kept is told once connected.
#include "klovi/gui/destinations/notion_place_rows.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "klovi/gui/destinations/folder_menu_control.h"
#include "notion_screen_fixture.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using testing::choose;
using testing::click;
using testing::entries;
using testing::findByAccessibleName;
using testing::host;
using testing::readAloud;
using testing::shown;
using testing::type;

class NotionPlaceRowsTest : public testing::NotionScreenTest {
 protected:
  NotionPlaceRows& rows(std::optional<core::CredentialKeeping> keeping = std::nullopt) {
    setup_ = world_.notionSetup();
    rows_ = new NotionPlaceRows(
        NotionPlaceRows::Parts{*setup_, hints_, clock_, [this] { ++applied_; }, keeping});
    rows_->setState(std::string("The local folder notice."), false);
    host(window_, rows_);
    return *rows_;
  }
  // Presses the page menu and picks `title` once it shows.
  bool pickInPageMenu(const QString& title) {
    return testing::pickInMenu(rows_->pageMenu(), title);
  }

  NotionPlaceRows* rows_ = nullptr;
  int applied_ = 0;
};

// A page chosen in the picker is set up and applied once, with no further
// click; "Choose another page…" signs in again and the next page is applied
// in its place.
TEST_F(NotionPlaceRowsTest, ThePageChangesInPlaceThroughThePageMenu) {
  rows();
  EXPECT_FALSE(findByAccessibleName(&window_, "Quick notes go to")->isVisible());
  connectTo("Team space");
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied_ == 1; }, kGuardMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows_->pageMenu()->isVisible(); }, kGuardMs));
  EXPECT_EQ(rows_->pageMenu()->text(), "Team space (Acme)");
  EXPECT_TRUE(shown<QComboBox>(&window_, "Quick notes go to") != nullptr);
  // The message (none here) comes before the local folder notice.
  EXPECT_TRUE(readAloud(&window_).contains("The local folder notice."));

  ASSERT_TRUE(pickInPageMenu(QString::fromUtf8("Choose another page\u2026")));
  ASSERT_TRUE(reaches(StageKind::waiting));
  ASSERT_TRUE(world_.signInThroughBrowser(*setup_, kGuardMs));
  ASSERT_TRUE(reaches(StageKind::choosingPage));
  auto* pages = shown<QComboBox>(&window_, "Page");
  EXPECT_EQ(entries(pages),
            (QStringList{QString::fromUtf8("Choose\u2026"), "Team space", "Projects"}));
  choose(pages, QString::fromUtf8("Choose\u2026"));
  EXPECT_EQ(setup_->stage().kind, StageKind::choosingPage);
  choose(pages, "Projects");
  ASSERT_TRUE(reaches(StageKind::connected));
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied_ == 2; }, kGuardMs));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return rows_->pageMenu()->text() == "Projects (Acme)"; }, kGuardMs));

  rows_->setState(std::nullopt, true);
  EXPECT_FALSE(rows_->pageMenu()->isEnabled());
  EXPECT_FALSE(shown<QComboBox>(&window_, "Quick notes go to")->isEnabled());
  EXPECT_FALSE(readAloud(&window_).contains("The local folder notice."));
}

// The placement applies at once; a pinned page's name applies when a
// committed edit changed it to something not blank, and a placement
// switched during an edit ends it.
TEST_F(NotionPlaceRowsTest, APlacementAndAChangedPageNameApply) {
  rows();
  connectTo("Projects");
  ASSERT_TRUE(QTest::qWaitFor([&] { return applied_ == 1; }, kGuardMs));
  auto* placement = shown<QComboBox>(&window_, "Quick notes go to");
  EXPECT_EQ(entries(placement), (QStringList{"Daily page", "Weekly page", "Pinned page"}));
  choose(placement, "Pinned page");
  EXPECT_EQ(applied_, 2);
  auto* name = shown<QLineEdit>(&window_, "Quick note page name");
  ASSERT_NE(name, nullptr);
  type(name, "   ");
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(applied_, 2);  // blank
  name->clear();
  type(name, "Inbox");
  EXPECT_EQ(applied_, 2);  // nothing while typing
  QTest::keyClick(name, Qt::Key_Return);
  EXPECT_EQ(applied_, 3);

  // Leaving the field for the placement commits the edit (applied), then
  // the placement applies; back on the pinned page a commit without a
  // keystroke applies nothing.
  type(name, "x");
  choose(placement, "Weekly page");
  EXPECT_EQ(applied_, 5);
  EXPECT_EQ(setup_->pinnedPageTitle(), "Inboxx");
  choose(placement, "Pinned page");
  EXPECT_EQ(applied_, 6);
  QTest::keyClick(shown<QLineEdit>(&window_, "Quick note page name"), Qt::Key_Return);
  EXPECT_EQ(applied_, 6);
}

// Once connected the rows say where the connection is kept; a sealed file
// in the home folder is read with its advice.
TEST_F(NotionPlaceRowsTest, WhereTheConnectionIsKeptIsToldOnceConnected) {
  platform::SecretStorePaths paths;
  paths.file = world_.home() + "/.local/share/klovi/secrets.sealed";
  paths.keyFile = world_.home() + "/.config/klovi/secrets.key";
  const auto keeping = core::CredentialKeeping::sealedFile(paths);
  rows(keeping);
  const QString where = QString::fromStdString(keeping.whereText());
  EXPECT_FALSE(readAloud(&window_).contains(where));
  connectTo("Team space");
  ASSERT_TRUE(QTest::qWaitFor([&] { return readAloud(&window_).contains(where); }, kGuardMs));
  EXPECT_TRUE(readAloud(&window_).contains(QString::fromStdString(*keeping.adviceText())));
}

}  // namespace
}  // namespace klovi::gui::destinations
