// Test support: the template editor sheet on the offscreen platform over
// real files in a temporary HOME: the templates model on templates.json and
// template-shortcuts.json, the preview model running the real klovi-engine
// (its state folder, temporary folder and home all under the test's
// folder). The sheet opens window-modal over a window of its own, as the
// note templates list opens it, with the list's save action.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "find_accessible.h"
#include "klovi/app/templates/template_preview_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/ai/template_editor_sheet.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::ai::testing {

class TemplateEditorFixture : public ::testing::Test {
 protected:
  class Opener : public QWidget {
   protected:
    bool focusNextPrevChild(bool next) override { return kit::focusNextInReadingOrder(this, next); }
  };

  TemplateEditorFixture() {
    std::filesystem::create_directories(folder());
    std::filesystem::create_directories(state_);
    std::filesystem::create_directories(home_ + "/tmp");
    env_.set("HOME", home_);
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("TMPDIR", home_ + "/tmp");
    env_.set("KLOVI_STATE_DIR", state_);
    // A hub that cannot be reached: nothing leaves the machine.
    env_.set("HF_ENDPOINT", "http://127.0.0.1:1");
    opener_.resize(640, 680);
    klovi::gui::testing::showAndExpose(&opener_);
  }
  ~TemplateEditorFixture() override {
    if (sheet_) delete sheet_.data();
    // A run still going ends before its model goes.
    preview_.teardown();
  }

  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string templatesFile() const { return folder() + "/templates.json"; }
  std::string rosterFile() const { return folder() + "/template-shortcuts.json"; }
  app::TemplatesModel& model() {
    if (!model_) {
      model_ = std::make_unique<app::TemplatesModel>(
          app::TemplatesModel::Paths{templatesFile(), folder() + "/destinations.json", home_,
                                     rosterFile()},
          sys_, refusals_);
    }
    return *model_;
  }

  // Opens the sheet for `session`, saving into the templates model.
  TemplateEditorSheet* open(TemplateEditorSheet::Session session) {
    const auto existing = session.existingId;
    sheet_ = TemplateEditorSheet::present(
        std::move(session),
        TemplateEditorSheet::Parts{.save = TemplateEditorSheet::saveInto(model(), existing),
                                   .cancel = [this] { ++cancels_; },
                                   .preview = preview_,
                                   .previewEnv = [this] { return previewEnv_; },
                                   .hints = hints_},
        &opener_);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet_.data()));
    return sheet_.data();
  }
  // The settings-file lines `lines` as the preview's environment.
  void previewWith(const std::string& lines) {
    previewEnv_.clear();
    std::size_t start = 0;
    while (start < lines.size()) {
      const std::size_t end = lines.find('\n', start);
      const std::string line = lines.substr(start, end - start);
      if (const auto eq = line.find('='); eq != std::string::npos) {
        previewEnv_[line.substr(0, eq)] = line.substr(eq + 1);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  QWidget* find(const QString& name, QWidget* within = nullptr) const {
    return klovi::gui::testing::findByAccessibleName(within ? within : sheet_.data(), name);
  }
  template <typename T = QWidget>
  T* control(const QString& name, QWidget* within = nullptr) const {
    QWidget* found = find(name, within);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return dynamic_cast<T*>(found);
  }
  QWidget* section(int number) const { return control(QStringLiteral("Section %1").arg(number)); }
  // Shown to a person: present and visible in the sheet (under `within`).
  bool shows(const QString& name, QWidget* within = nullptr) const {
    QWidget* root = within ? within : sheet_.data();
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (w->accessibleName() == name && w->isVisibleTo(sheet_.data())) return true;
    }
    return false;
  }
  // Where the sheet shows `name`, top to bottom (its first visible widget).
  int top(const QString& name, QWidget* within = nullptr) const {
    QWidget* root = within ? within : sheet_.data();
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (w->accessibleName() == name && w->isVisibleTo(sheet_.data())) {
        return w->mapTo(sheet_.data(), QPoint(0, 0)).y();
      }
    }
    ADD_FAILURE() << "not shown: " << name.toStdString();
    return -1;
  }
  // Replaces a field's text as a person does: select all, then type.
  void retype(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
      QTest::keyClick(field, Qt::Key_Delete);
    } else {
      QTest::keyClicks(field, text);
    }
  }
  // Scrolls the sheet until `w` is in view, as a person would before
  // pointing at it.
  void reveal(QWidget* w) const {
    if (auto* scroll = sheet_->findChild<QScrollArea*>();
        scroll && scroll->widget()->isAncestorOf(w)) {
      scroll->ensureWidgetVisible(w, 0, 0);
    }
  }
  void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->accessibleName().toStdString();
    reveal(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  }
  void click(const QString& name, QWidget* within = nullptr) {
    click(control<QAbstractButton>(name, within));
  }
  bool closed() const { return sheet_.isNull() || !sheet_->isVisible(); }
  // Pumps events until `done`, for at most a minute (a guard, not a
  // measure).
  static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string state_ = home_ + "/.local/state/klovi";
  platform::FixedEnvironment env_{{}, home_};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261230};
  platform::Services sys_{platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                          random_};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  app::TemplatePreviewModel preview_{
      KLOVI_ENGINE_BINARY, state_, app::TemplatePreviewModel::defaultLimits(),
      app::EngineSeams{env_, platform::Clock::real(), platform::FileSystem::posix(),
                       platform::Random::secure(), [](const std::string&) {}}};
  std::unique_ptr<app::TemplatesModel> model_;
  app::EngineEnv previewEnv_;
  kit::ManualUiClock uiClock_;
  kit::InfoHintPresenter hints_{uiClock_};
  Opener opener_;
  QPointer<TemplateEditorSheet> sheet_;
  int cancels_ = 0;
};

}  // namespace klovi::gui::ai::testing
