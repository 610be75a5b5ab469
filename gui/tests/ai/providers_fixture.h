// Test support: the Providers tab on the offscreen platform over a real
// settings file in a temporary HOME, written by the window's auto-save
// (its debounce moved by hand), with the real klovi-engine (through the
// provider servers' wrapper) for model lists and checks. The tab stands in
// a window whose Tab key follows the reading order, as the home window's
// does.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "find_accessible.h"
#include "keyboard.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/ai/providers_tab.h"
#include "klovi/gui/ai/providers_tab_model.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "manual_scheduler.h"
#include "provider_servers.h"

namespace klovi::gui::ai::testing {

// A window whose Tab and Backtab follow the reading order.
class ReadingWindow : public QWidget {
 protected:
  bool focusNextPrevChild(bool next) override { return kit::focusNextInReadingOrder(this, next); }
};

class ProvidersFixture : public ::testing::Test {
 protected:
  ProvidersFixture() {
    std::filesystem::create_directories(home_ + "/.config/klovi");
    std::filesystem::create_directories(state_);
    std::filesystem::create_directories(home_ + "/tmp");
    env_.set("HOME", home_);
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("TMPDIR", home_ + "/tmp");
    env_.set("KLOVI_STATE_DIR", state_);
    // A hub that cannot be reached: nothing leaves the machine.
    env_.set("HF_ENDPOINT", "http://127.0.0.1:1");
    for (const auto& [name, value] : servers_.environment()) env_.set(name, value);
  }
  ~ProvidersFixture() override {
    window_.reset();
    model_.reset();
  }

  // The settings file, then the tab over it. `manualEngineClock`: the
  // engine runs' deadlines move only with advanceEngineClock.
  void open(const std::string& file, bool manualEngineClock = false) {
    // A tab opened again: the old one goes before the model it shows.
    window_.reset();
    model_.reset();
    klovi::testing::writeFile(envPath_, file);
    autoSave_.configure(settingsModel_.load(envPath_), envPath_);
    platform::Clock& clock =
        manualEngineClock ? static_cast<platform::Clock&>(manualClock_) : platform::Clock::real();
    sys_.emplace(platform::Services{platform::FileSystem::posix(), env_, clock, http_, random_});
    model_ = std::make_unique<ProvidersTabModel>(ProvidersTabModel::Params{
        .settings = &autoSave_,
        .sys = &*sys_,
        .refusals = &refusals_,
        .stateDir = state_,
        .engineBin = servers_.engineBin(),
        .diagnostics = [this](const std::string& line) { diagnostics_ += line; }});
    window_ = std::make_unique<ReadingWindow>();
    auto* column = new QVBoxLayout(window_.get());
    tab_ = new ProvidersTab(ProvidersTab::Parts{*model_, uiClock_, hints_, focus_, true});
    column->addWidget(tab_);
    column->addStretch(1);
    window_->resize(560, 900);
    klovi::gui::testing::showAndExpose(window_.get());
  }

  // Settings-file lines that keep the local server's default address off.
  std::string localServerAt(const std::string& endpoint) const {
    return "OLLAMA_ENDPOINT=" + endpoint + "\n";
  }

  QWidget* find(const QString& name) const {
    return klovi::gui::testing::findByAccessibleName(window_.get(), name);
  }
  template <typename T = QWidget>
  T* control(const QString& name) const {
    QWidget* found = find(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return dynamic_cast<T*>(found);
  }
  // Shown to a person: present and visible in the window.
  bool shows(const QString& name) const {
    for (QWidget* w : window_->findChildren<QWidget*>()) {
      if (w->accessibleName() == name && w->isVisibleTo(window_.get())) return true;
    }
    return false;
  }
  // The first visible control named `name` inside the row of `provider`.
  template <typename T = QWidget>
  T* inRow(const std::string& provider, const QString& name) const {
    QWidget* row = window_->findChild<QWidget*>(QStringLiteral("providerRow.") +
                                                QString::fromStdString(provider));
    EXPECT_NE(row, nullptr) << provider;
    if (row == nullptr) return nullptr;
    for (QWidget* w : row->findChildren<QWidget*>()) {
      if (w->accessibleName() == name && w->isVisibleTo(window_.get())) return dynamic_cast<T*>(w);
    }
    return nullptr;
  }
  // The order of the rows shown, top to bottom.
  std::vector<std::string> shownRows() const {
    std::vector<std::pair<int, std::string>> found;
    for (QWidget* w : window_->findChildren<QWidget*>()) {
      const QString name = w->objectName();
      if (!name.startsWith(QStringLiteral("providerRow.")) || !w->isVisibleTo(window_.get())) {
        continue;
      }
      found.emplace_back(w->mapTo(window_.get(), QPoint(0, 0)).y(), name.mid(12).toStdString());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> ids;
    for (auto& [y, id] : found) ids.push_back(id);
    return ids;
  }
  bool rowOpen(const std::string& provider) const {
    auto* button = inRow<QAbstractButton>(
        provider, QStringLiteral("Hide ") +
                      QString::fromStdString(ProvidersTabModel::displayName(provider)) +
                      QStringLiteral(" settings"));
    return button != nullptr;
  }
  // The chip text of a row's header ("configured" / "not configured").
  std::string chipOf(const std::string& provider) const {
    for (const char* text : {"configured", "not configured"}) {
      if (inRow(provider, QString::fromLatin1(text)) != nullptr) return text;
    }
    return "";
  }
  // Types `text` into a field as a person does, key by key.
  void type(QWidget* field, const QString& text) {
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field, text);
  }
  // The file as the auto-save leaves it once every waiting edit is saved.
  std::string saved() {
    scheduler_.advance(10);
    return klovi::testing::readFile(envPath_);
  }
  std::string file() const { return klovi::testing::readFile(envPath_); }
  // Pumps events until `done`, for at most a minute (a guard, not a
  // measure).
  bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }
  void grab(const char* name) {
    const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/ai"));
    ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
    QTest::qWait(20);
    EXPECT_TRUE(window_->grab().save(kept.filePath(QString::fromLatin1(name) + ".png")));
  }
  void request(const QString& settingId) {
    focus_.setTarget(kit::SettingsFocusTarget{settingId, ++nonce_});
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string state_ = home_ + "/.local/state/klovi";
  std::string envPath_ = home_ + "/.config/klovi/env";
  ProviderServers servers_;
  platform::FixedEnvironment env_{{}, home_};
  platform::ManualClock manualClock_;
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261230};
  std::optional<platform::Services> sys_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  platform::Services settingsSys_{platform::FileSystem::posix(), env_, manualClock_, http_,
                                  random_};
  klovi::app::SettingsModel settingsModel_{settingsSys_, refusals_};
  klovi::app::testing::ManualScheduler scheduler_;
  klovi::app::SettingsAutoSaveController autoSave_{settingsModel_, scheduler_, {}};
  kit::ManualUiClock uiClock_;
  kit::InfoHintPresenter hints_{uiClock_};
  int nonce_ = 0;
  kit::SettingsFocusChannel focus_{[](int) {}};
  std::string diagnostics_;
  std::unique_ptr<ProvidersTabModel> model_;
  std::unique_ptr<ReadingWindow> window_;
  ProvidersTab* tab_ = nullptr;
};

}  // namespace klovi::gui::ai::testing
