// Test support for the templates screens: a temporary home with the
// settings file, templates.json and template-shortcuts.json where the
// application keeps them, the templates and overrides models over them,
// the window's auto-save over the settings file, and the kit's parts
// (manual clock, presenter, arming, focus channel, a counting hotkey
// suspension).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/ai/note_templates_section.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "manual_scheduler.h"
#include "test_services.h"

namespace klovi::gui::ai::testing {

// The widgets under `root` of type T. The kit's controls carry no
// Q_OBJECT of their own, so findChildren<T*>() would match every widget.
template <typename T>
std::vector<T*> childrenOf(const QWidget* root) {
  std::vector<T*> found;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(w)) found.push_back(t);
  }
  return found;
}

class CountingSuspension final : public platform::HotkeySuspension {
 public:
  void suspend(const std::string&) override { ++suspends; }
  void resume(const std::string&) override {}
  int suspends = 0;
};

class TemplatesFixture : public ::testing::Test {
 protected:
  TemplatesFixture() {
    ::mkdir((home() + "/.config").c_str(), 0700);
    ::mkdir((home() + "/.config/klovi").c_str(), 0700);
  }
  ~TemplatesFixture() override { models_.reset(); }

  const std::string& home() const { return dir_.path(); }
  std::string templatesPath() const { return home() + "/.config/klovi/templates.json"; }
  std::string shortcutsPath() const { return home() + "/.config/klovi/template-shortcuts.json"; }
  std::string envPath() const { return home() + "/.config/klovi/env"; }

  // A store of user templates named `names`, each with `sections` headings
  // "H1", "H2", ...
  static std::string storeOf(const std::vector<std::string>& names, int sections = 2,
                             const std::string& defaultId = "builtin.standard") {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string headings;
      for (int s = 1; s <= sections; ++s) {
        headings += std::string(s > 1 ? "," : "") + R"({"heading":"H)" + std::to_string(s) +
                    R"(","required":false})";
      }
      list += std::string(i ? "," : "") + R"({"id":"user-)" + std::to_string(i + 1) +
              R"(","name":")" + names[i] + R"(","sections":[)" + headings +
              R"(],"style":{"verbosity":"standard"}})";
    }
    return R"({"default_template_id":")" + defaultId + R"(","templates":[)" + list + "],\"v\":1}\n";
  }

  // The models over the home's files as they are now, the reserved
  // hotkeys those the application holds.
  void makeModels() {
    models_ = std::make_unique<Models>(*this);
    models_->templates.setReservedHotkeys([this] { return reserved_; });
  }

  NoteTemplatesSection::Parts parts(NoteTemplatesSection::OpenEditor openEditor = {}) {
    return NoteTemplatesSection::Parts{.model = models_->templates,
                                       .overrides = models_->overrides,
                                       .suspension = suspension_,
                                       .arming = arming_,
                                       .clock = clock_,
                                       .hints = hints_,
                                       .focus = focus_,
                                       .openEditor = std::move(openEditor)};
  }

  // templates.json parses as JSON and carries v 1.
  void expectStoreValid() {
    const std::string bytes = klovi::testing::readFile(templatesPath());
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes;
    EXPECT_EQ(document.object().value(QStringLiteral("v")).toInt(), 1) << bytes;
  }

  klovi::testing::TempDir dir_;
  klovi::app::testing::TestServices services_{dir_.path()};
  klovi::app::AppEnvironment env_{"", dir_.path() + "/.local/state/klovi", dir_.path()};
  std::map<std::string, klovi::app::TemplateHotkey> reserved_;
  klovi::app::SettingsModel settingsModel_{services_.sys, services_.refusals};
  klovi::app::testing::ManualScheduler scheduler_;
  klovi::app::SettingsAutoSaveController autoSave_{settingsModel_, scheduler_, {}};
  kit::ManualUiClock clock_;
  CountingSuspension suspension_;
  kit::ShortcutArming arming_;
  kit::InfoHintPresenter hints_{clock_};
  kit::SettingsFocusChannel focus_{[](int) {}};

  struct Models {
    explicit Models(TemplatesFixture& f)
        : templates(f.env_, {{"HOME", f.home()}}, f.services_.sys, f.services_.refusals),
          overrides(templates, f.env_, {{"HOME", f.home()}}, f.services_.sys,
                    f.services_.refusals) {}
    klovi::app::TemplatesModel templates;
    klovi::app::DestinationOverridesModel overrides;
  };
  std::unique_ptr<Models> models_;
};

}  // namespace klovi::gui::ai::testing
