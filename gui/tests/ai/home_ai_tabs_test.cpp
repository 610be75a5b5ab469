// The home window holds the Providers and Transcription tabs where their
// placeholders stood, over its one auto-save and its go-to of a setting:
// the settings search's go-to of a provider's field selects the tab, opens
// the row that owns it and lights its row, whose control takes the focus;
// leaving the tab closes the rows again; the Transcription tab writes the
// home's settings file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "find_accessible.h"
#include "klovi/app/settings/settings_index.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/ai/providers_tab.h"
#include "klovi/gui/ai/providers_tab_model.h"
#include "klovi/gui/ai/summarization_tab.h"
#include "klovi/gui/ai/template_editor_sheet.h"
#include "klovi/gui/ai/transcription_tab.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::ai {
namespace {

using home::HomeTab;
using home::HomeView;

class HomeAiTabsTest : public ::testing::Test {
 protected:
  HomeAiTabsTest() { shell_.setDefault("wizard.completed", "true"); }

  // The home window on `tab` (--tab's token), or on General.
  void open(std::optional<std::string> tab = std::nullopt) {
    model_ = std::make_unique<app::AppModel>(shell_.seams());
    home_ = std::make_unique<HomeView>(app::homeModels(*model_), clock_,
                                       HomeView::Params{.initialTab = tab});
    gui::testing::showAndExpose(home_.get());
  }
  ~HomeAiTabsTest() override {
    home_.reset();
    model_.reset();
  }
  QWidget* named(const QString& name) const {
    return gui::testing::findByAccessibleName(home_.get(), name);
  }
  kit::SettingAnchor* anchor(const QString& id) const {
    for (auto* found : home_->findChildren<kit::SettingAnchor*>()) {
      if (found->settingId() == id) return found;
    }
    return nullptr;
  }

  app::testing::ShellHome shell_;
  kit::ManualUiClock clock_;
  std::unique_ptr<app::AppModel> model_;
  std::unique_ptr<HomeView> home_;
};

TEST_F(HomeAiTabsTest, TheTabsStandWhereTheirPlaceholdersWere) {
  open("providers");
  EXPECT_EQ(&home_->page(HomeTab::providers), &home_->providersTab());
  EXPECT_TRUE(home_->providersTab().isVisible());
  EXPECT_NE(named(QStringLiteral("Provider")), nullptr);
  EXPECT_EQ(&home_->page(HomeTab::transcription), &home_->transcriptionTab());
  EXPECT_EQ(gui::testing::findByAccessibleName(&home_->page(HomeTab::providers),
                                               QStringLiteral("These settings will be here.")),
            nullptr);
}

TEST_F(HomeAiTabsTest, GoingToAProvidersFieldOpensItsRowAndLightsIt) {
  open();
  ASSERT_EQ(home_->selectedTab(), HomeTab::general);
  ASSERT_TRUE(home_->go(*klovi::app::SettingsIndex::entry("providers.azure-key")));
  EXPECT_EQ(home_->selectedTab(), HomeTab::providers);
  EXPECT_TRUE(home_->providersModel().isOpen("azure"));
  kit::SettingAnchor* key = anchor(QStringLiteral("providers.azure-key"));
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->isVisible());
  clock_.advance(0.3);
  EXPECT_GT(key->highlight(), 0);
  // Another tab and back: the tab starts afresh.
  home_->setSelectedTab(HomeTab::general);
  home_->setSelectedTab(HomeTab::providers);
  EXPECT_FALSE(home_->providersModel().isOpen("azure"));
}

// A setting chosen in the settings search with the pointer takes the
// keyboard's focus on its control, so Tab goes on from there (and a screen
// reader is where the user went), not from nowhere.
TEST_F(HomeAiTabsTest, ASettingChosenInTheSearchHasTheFocusOnItsControl) {
  open();
  auto* search = dynamic_cast<QLineEdit*>(named(QStringLiteral("Search settings")));
  ASSERT_NE(search, nullptr);
  search->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(search, QStringLiteral("provider"));
  QApplication::processEvents();
  QWidget* result = named(QStringLiteral("Provider, Providers \u203A Provider"));
  ASSERT_NE(result, nullptr);
  QTest::mouseClick(result, Qt::LeftButton, {}, result->rect().center());
  clock_.advance(0);  // the choice lands on the next turn of the clock
  EXPECT_EQ(home_->selectedTab(), HomeTab::providers);
  QWidget* picker = named(QStringLiteral("Provider"));
  clock_.advance(0.1);
  EXPECT_EQ(QApplication::focusWidget(), picker);
  QTest::keyClick(picker, Qt::Key_Tab);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("About Providers"));

  // Any go-to of a row: the row's control, not the mark that explains it.
  for (const auto& [id, control] : std::vector<std::pair<std::string, std::string>>{
           {"transcription.language", "Language"},
           {"providers.azure-key", "Azure OpenAI API key"},
           {"quicknotes.open", "Open quick notes"}}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(home_->go(*klovi::app::SettingsIndex::entry(id)));
    clock_.advance(0.1);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->accessibleName().toStdString(), control);
  }
}

TEST_F(HomeAiTabsTest, TheTranscriptionTabWritesTheHomesSettingsFile) {
  open("transcription");
  auto* model = dynamic_cast<QComboBox*>(named(QStringLiteral("Model")));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->currentText(), QStringLiteral("Large v3 Turbo (recommended)"));
  model->setFocus();
  QTest::keyClick(model, Qt::Key_End);
  EXPECT_EQ(model->currentText(), QStringLiteral("Distil Large v3"));
  const std::string file = klovi::testing::readFile(shell_.home() + "/.config/klovi/env");
  EXPECT_NE(file.find("SONDREL_MODEL=\"distil-large-v3\""), std::string::npos) << file;
}

// The Summarization tab holds the templates section, and with it the
// template per destination the page before it held; a switch of the tab
// writes the home's settings file.
TEST_F(HomeAiTabsTest, TheSummarizationTabHostsTheTemplatesAndWritesTheSettingsFile) {
  open("summarization");
  ASSERT_NE(home_->summarizationTab(), nullptr);
  EXPECT_EQ(&home_->page(HomeTab::summarization), home_->summarizationTab());
  EXPECT_TRUE(home_->summarizationTab()->templates().isVisible());
  EXPECT_NE(home_->summarizationTab()->templates().overridesBlock(), nullptr);
  EXPECT_NE(named(QStringLiteral("Template per destination")), nullptr);
  EXPECT_NE(anchor(QStringLiteral("summaries.templates")), nullptr);
  QTest::mouseClick(&home_->summarizationTab()->summariesSwitch(), Qt::LeftButton);
  const std::string file = klovi::testing::readFile(shell_.home() + "/.config/klovi/env");
  EXPECT_NE(file.find("SUMMARIZE_ENABLED=\"0\""), std::string::npos) << file;
}

// "New template" opens the editor sheet over the home window; its Save
// stores the template in the window's templates file, and the sheet goes.
TEST_F(HomeAiTabsTest, NewTemplateOpensTheEditorWhoseSaveStoresTheTemplate) {
  open("summarization");
  auto* create = qobject_cast<QAbstractButton*>(named(QStringLiteral("New template")));
  ASSERT_NE(create, nullptr);
  // Below the window's fold: pressed as the keyboard would.
  create->setFocus();
  QTest::keyClick(create, Qt::Key_Space);
  // The sheet class has no meta-object of its own: found by its type.
  QPointer<TemplateEditorSheet> sheet;
  for (QObject* child : home_->children()) {
    if (auto* found = dynamic_cast<TemplateEditorSheet*>(child)) sheet = found;
  }
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  auto* name =
      qobject_cast<QLineEdit*>(gui::testing::findByAccessibleName(sheet, QStringLiteral("Name")));
  auto* heading = qobject_cast<QLineEdit*>(
      gui::testing::findByAccessibleName(sheet, QStringLiteral("Heading")));
  ASSERT_NE(name, nullptr);
  ASSERT_NE(heading, nullptr);
  QTest::keyClicks(name, QStringLiteral("Retro"));
  QTest::keyClicks(heading, QStringLiteral("What went well"));
  auto* save = qobject_cast<QAbstractButton*>(
      gui::testing::findByAccessibleName(sheet, QStringLiteral("Save")));
  ASSERT_NE(save, nullptr);
  save->click();
  ASSERT_TRUE(QTest::qWaitFor([&sheet] { return sheet.isNull(); }, 5000));
  const auto& stored = model_->stack()->templates->customTemplates();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().name, "Retro");
  const std::string file =
      klovi::testing::readFile(model_->stack()->templates->paths().templatesPath);
  EXPECT_NE(file.find("\"Retro\""), std::string::npos) << file;

  // A sheet still open goes with the window, before what it stands on.
  create->click();
  bool open = false;
  for (QObject* child : home_->children())
    open |= dynamic_cast<TemplateEditorSheet*>(child) != nullptr;
  EXPECT_TRUE(open);
  home_.reset();
}

}  // namespace
}  // namespace klovi::gui::ai
