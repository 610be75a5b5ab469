// The "Template per destination" block over a real destinations file and
// template store in a temporary home: collapsed at first, the rows with
// their subtitles, an override set and cleared through a row's menu (the
// profile's template_id written and removed), a leftover override naming a
// template no longer there warned and cleared, the empty list, and the
// refusals: a destination changed or a file removed elsewhere while the
// block is open, and a file Klovi reads but must not write.
#include "klovi/gui/destinations/destination_overrides_section.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "destinations_world.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/temp_dir.h"
#include "screen_driving.h"

namespace klovi::gui::destinations {
namespace {

namespace core = klovi::app;
using World = klovi::gui::testing::DestinationsWorld;
using testing::choose;
using testing::click;
using testing::entries;
using testing::host;
using testing::readAloud;
using testing::shown;

class DestinationOverridesSectionTest : public ::testing::Test {
 protected:
  DestinationOverridesSectionTest() : world_(dir_.path(), KLOVI_NOTES_HELPER_BINARY) {
    vault_ = world_.makeVault("Work");
  }
  void writeDestinations(const std::string& danglingTemplate = "") {
    World::write(
        world_.destinationsPath(),
        R"({"v":1,"profiles":[{"profile_id":"work","connector":"obsidian",)"
        R"("display_name":"Work vault","config":{"vault_path":")" +
            vault_ +
            R"("}},{"profile_id":"old","connector":"markdown_folder",)"
            R"("display_name":"Old notes",)" +
            (danglingTemplate.empty() ? std::string()
                                      : R"("template_id":")" + danglingTemplate + R"(",)") +
            R"("config":{"folder_path":")" + world_.home() +
            R"("}}],"defaults":{"meeting":"work","import":"work"}})");
  }
  DestinationOverridesSection& section() {
    templates_ = std::make_unique<core::TemplatesModel>(world_.env(), world_.variables(),
                                                        world_.sys(), world_.refusals());
    model_ = std::make_unique<core::DestinationOverridesModel>(
        *templates_, world_.env(), world_.variables(), world_.sys(), world_.refusals());
    model_->reload();
    section_ = new DestinationOverridesSection({*model_, hints_, clock_});
    host(window_, section_);
    return *section_;
  }
  std::string store() { return World::read(world_.destinationsPath()); }
  bool onScreen(const QString& name) {
    QWidget* found = klovi::gui::testing::findByAccessibleName(&window_, name);
    return found != nullptr && found->isVisible();
  }

  klovi::testing::TempDir dir_;
  World world_;
  std::string vault_;
  std::unique_ptr<core::TemplatesModel> templates_;
  std::unique_ptr<core::DestinationOverridesModel> model_;
  kit::ManualUiClock clock_;
  kit::InfoHintPresenter hints_{clock_};
  QWidget window_;
  DestinationOverridesSection* section_ = nullptr;
};

// Collapsed at first; open, each destination with what it is used for; a
// template chosen for one is written as its template_id, and the inherit
// choice removes it again.
TEST_F(DestinationOverridesSectionTest, AnOverrideIsSetAndClearedThroughTheRowsMenu) {
  writeDestinations();
  DestinationOverridesSection& s = section();
  EXPECT_FALSE(s.expanded());
  EXPECT_FALSE(readAloud(&window_).contains("Work vault"));
  click(shown(&window_, "Template per destination"));
  ASSERT_TRUE(s.expanded());
  const QStringList heard = readAloud(&window_);
  EXPECT_TRUE(heard.contains("Work vault"));
  EXPECT_TRUE(heard.contains(QString::fromUtf8("Obsidian vault \u00b7 Meetings \u00b7 Imports")));
  EXPECT_TRUE(heard.contains(
      QString::fromUtf8("Markdown folder \u00b7 not the default for any capture yet")));

  auto* menu = shown<QComboBox>(&window_, "Template for Work vault");
  ASSERT_NE(menu, nullptr);
  const QStringList items = entries(menu);
  ASSERT_FALSE(items.isEmpty());
  EXPECT_TRUE(items.front().startsWith("Inherit default")) << items.front().toStdString();
  EXPECT_TRUE(items.contains("Built-in"));
  EXPECT_TRUE(items.contains("Meeting minutes"));
  EXPECT_EQ(store().find("template_id"), std::string::npos);
  choose(menu, "Meeting minutes");
  EXPECT_NE(store().find(R"("template_id":"builtin.meeting-minutes")"), std::string::npos);
  EXPECT_EQ(s.actionError(), std::nullopt);
  menu = shown<QComboBox>(&window_, "Template for Work vault");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->currentText(), "Meeting minutes");

  choose(menu, items.front());
  EXPECT_EQ(store().find("template_id"), std::string::npos);
  EXPECT_EQ(shown<QComboBox>(&window_, "Template for Work vault")->currentText(), items.front());
}

// An override naming a template that is gone: the row shows the inherit
// choice and the warning with the id in straight quotes; Clear removes it.
TEST_F(DestinationOverridesSectionTest, AMissingTemplateIsWarnedAndCleared) {
  writeDestinations("user.deleted-one");
  DestinationOverridesSection& s = section();
  s.setExpanded(true);
  testing::settle();
  const QString warning =
      "Was set to \"user.deleted-one\", which no longer exists. Using the default.";
  EXPECT_TRUE(readAloud(&window_).contains(warning));
  EXPECT_TRUE(shown<QComboBox>(&window_, "Template for Old notes")
                  ->currentText()
                  .startsWith("Inherit default"));
  EXPECT_NE(store().find("user.deleted-one"), std::string::npos);
  click(shown<QPushButton>(&window_, "Clear"));
  EXPECT_EQ(store().find("user.deleted-one"), std::string::npos);
  EXPECT_FALSE(readAloud(&window_).contains(warning));
}

// A choice for a destination that was renamed in the file meanwhile is
// refused: its sentence shows in the block, the menu stays on what is in
// force and the file is left as it is; the next change that goes through
// takes the sentence away.
TEST_F(DestinationOverridesSectionTest, ARefusedChoiceShowsWhyUntilTheNextChangeGoesThrough) {
  writeDestinations();
  DestinationOverridesSection& s = section();
  s.setExpanded(true);
  testing::settle();
  auto* menu = shown<QComboBox>(&window_, "Template for Work vault");
  ASSERT_NE(menu, nullptr);
  const QString inForce = menu->currentText();
  std::string changed = store();
  for (std::size_t at; (at = changed.find("\"work\"")) != std::string::npos;) {
    changed.replace(at, 6, "\"desk\"");
  }
  World::write(world_.destinationsPath(), changed);

  choose(menu, "Meeting minutes");
  const QString refusal = QString::fromUtf8(
      "No destination \"work\" in your destinations file. It may have been changed elsewhere. "
      "Reopen this screen and try again.");
  EXPECT_TRUE(readAloud(&window_).contains(refusal));
  ASSERT_TRUE(s.actionError().has_value());
  EXPECT_EQ(shown<QComboBox>(&window_, "Template for Work vault")->currentText(), inForce);
  EXPECT_EQ(store(), changed);

  choose(shown<QComboBox>(&window_, "Template for Old notes"), "Meeting minutes");
  EXPECT_NE(store().find(R"("template_id":"builtin.meeting-minutes")"), std::string::npos);
  EXPECT_EQ(s.actionError(), std::nullopt);
  EXPECT_FALSE(readAloud(&window_).contains(refusal));
}

// The file removed while the block is open: a choice writes nothing, says
// why, and the rows give way to the notice that the list comes back with
// a destination.
TEST_F(DestinationOverridesSectionTest, AChoiceAfterTheFileWasRemovedCreatesNoFile) {
  writeDestinations();
  DestinationOverridesSection& s = section();
  s.setExpanded(true);
  testing::settle();
  ASSERT_TRUE(std::filesystem::remove(world_.destinationsPath()));
  choose(shown<QComboBox>(&window_, "Template for Work vault"), "Meeting minutes");
  const QStringList heard = readAloud(&window_);
  EXPECT_TRUE(heard.contains(
      "Your destinations file was removed while this screen was open, so Klovi didn't write to "
      "it. Set your destination up again and this list will come back."));
  EXPECT_TRUE(heard.contains(QString::fromStdString(*model_->vanishedNotice())));
  EXPECT_FALSE(onScreen("Template for Work vault"));
  EXPECT_FALSE(std::filesystem::exists(world_.destinationsPath()));
}

// A file Klovi reads but must not write through (a link to the real one):
// the rows show, with the reason, and no menu to choose from nor a Clear.
TEST_F(DestinationOverridesSectionTest, AFileThatIsALinkIsReadButNeverWrittenThrough) {
  writeDestinations("user.deleted-one");
  const std::string real = world_.home() + "/real-destinations.json";
  std::filesystem::rename(world_.destinationsPath(), real);
  std::filesystem::create_symlink(real, world_.destinationsPath());
  DestinationOverridesSection& s = section();
  s.setExpanded(true);
  testing::settle();
  const QStringList heard = readAloud(&window_);
  EXPECT_TRUE(heard.contains(QString::fromUtf8(
      "Your destinations file isn't a regular file (it's a symlink, folder or device). Klovi "
      "reads it but won't write through it. Replace it with a real file and per-destination "
      "templates come back.")));
  EXPECT_TRUE(heard.contains("Work vault"));
  for (const char* name : {"Template for Work vault", "Template for Old notes"}) {
    auto* menu = shown<QComboBox>(&window_, name);
    ASSERT_NE(menu, nullptr) << name;
    EXPECT_FALSE(menu->isEnabled()) << name;
  }
  EXPECT_FALSE(onScreen("Clear"));
  EXPECT_TRUE(std::filesystem::is_symlink(world_.destinationsPath()));
}

// A file that cannot be read: the block says so and lists nothing to
// choose; the file is left as it is.
TEST_F(DestinationOverridesSectionTest, AFileThatCannotBeReadShowsWhyAndNoRows) {
  const std::string broken = R"({"v":1,"profiles":[)";
  World::write(world_.destinationsPath(), broken);
  DestinationOverridesSection& s = section();
  s.setExpanded(true);
  testing::settle();
  const QStringList heard = readAloud(&window_);
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const QString& line) {
    return line.startsWith("Your destinations file can't be read (") &&
           line.endsWith(
               "). Klovi won't touch it. Fix or remove it, and per-destination templates will "
               "come back.");
  })) << heard.join("\n").toStdString();
  EXPECT_TRUE(window_.findChildren<QComboBox*>().isEmpty());
  EXPECT_EQ(store(), broken);
}

TEST_F(DestinationOverridesSectionTest, WithNoDestinationsTheBlockSaysSo) {
  DestinationOverridesSection& s = section();
  s.setExpanded(true);
  testing::settle();
  EXPECT_TRUE(
      readAloud(&window_).contains(QString::fromUtf8(DestinationOverridesSection::kEmpty.data())));
}

}  // namespace
}  // namespace klovi::gui::destinations
