// Test support of the recordings screens (the Recordings tab and the
// split, re-summarize and transcription-log sheets): the history model
// fixture's temporary home (the bundle's resource root, the state folder,
// a vault, the recordings folder) with a shown window to open sheets over,
// the kit's clock moved by hand, the application's Qt clipboard, and a
// desktop opener and file manager that write down what they were asked to
// show. Recordings, transcripts and logs are written as the pipeline
// leaves them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "find_accessible.h"
#include "history_model_fixture.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::history::testing {

using klovi::app::testing::kGuardMs;

// One transcript segment as the engine writes it.
struct Said {
  double start = 0;
  double end = 0;
  std::string speaker;
  std::string text;
};

// A meeting of 415.5 s as talk that takes turns every 6 s: budget items
// until 120 s, "Thanks for your time, everyone." and a 40 s pause, hiring
// items until 300 s, "Okay, moving on to the roadmap.", then roadmap items:
// 63 segments. The engine proposes its cuts at 124 s (the thanks), 164 s
// (the pause) and 299 s (moving on).
inline std::vector<Said> plannedMeeting() {
  std::vector<Said> said;
  double t = 0;
  const auto discuss = [&](double until, const std::string& topic) {
    bool me = true;
    int item = 1;
    while (t + 6 <= until) {
      if (me) {
        said.push_back(
            {t, t + 5.5, "me", "I will draft item " + std::to_string(item) + " for the " + topic});
      } else {
        said.push_back(
            {t, t + 5.5, "others",
             "we can review point " + std::to_string(item++) + " in the " + topic + " sync"});
      }
      t += 6;
      me = !me;
    }
  };
  discuss(120, "budget");
  said.push_back({t, t + 4, "others", "Thanks for your time, everyone."});
  t += 4 + 40;
  discuss(300, "hiring");
  said.push_back({t, t + 3, "me", "Okay, moving on to the roadmap."});
  t += 6;
  discuss(420, "roadmap");
  return said;
}

// The transcript document of `said`, as the engine writes one.
inline std::string transcriptJson(const std::vector<Said>& said) {
  std::string out = "{\"segments\":[";
  std::string all;
  for (std::size_t i = 0; i < said.size(); ++i) {
    const auto& s = said[i];
    if (i > 0) out += ",";
    out += "{\"start\":" + std::to_string(s.start) + ",\"end\":" + std::to_string(s.end) +
           ",\"text\":\" " + s.text + "\",\"speaker\":\"" + s.speaker + "\"}";
    all += (all.empty() ? "" : " ") + s.text;
  }
  return out + "],\"language\":\"en\",\"text\":\"" + all + "\"}";
}

class RecordingsScreensTest : public klovi::app::testing::HistoryModelTest {
 protected:
  void TearDown() override {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog != nullptr && dialog->isVisible()) {
        dialog->reject();
      }
    }
    rows_.clear();
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    HistoryModelTest::TearDown();
  }

  // A shown window the sheets open over.
  QWidget& window() {
    if (!window_) {
      window_ = std::make_unique<QWidget>();
      window_->resize(900, 700);
      gui::testing::showAndExpose(window_.get());
    }
    return *window_;
  }

  // What the rows ask of the window.
  HistoryRowHost host() {
    HistoryRowHost host;
    host.openUrl = [this](const QUrl& url) {
      opened_.push_back(url.toString().toStdString());
      return openerWorks_;
    };
    host.showInFileManager = [this](const std::string& path) { revealed_.push_back(path); };
    host.openFile = [this](const std::string& url) {
      opened_.push_back(url);
      return openerWorks_;
    };
    host.clipboard = &kit::QtClipboard::application();
    host.clock = &clock_;
    host.templates = rowTemplates_;
    return host;
  }

  // The row of `marker` as the model lists it, built in the window.
  HistoryRowView* rowOf(RecordingsHistoryModel& model, const std::string& marker) {
    if (!QTest::qWaitFor([&] { return entryOf(model, marker) != nullptr; }, kGuardMs)) {
      return nullptr;
    }
    rows_.push_back(std::make_unique<HistoryRowView>(*entryOf(model, marker), model, vault(), 90,
                                                     host(), 0, &window()));
    rows_.back()->show();
    return rows_.back().get();
  }
  static const klovi::app::HistoryEntry* entryOf(RecordingsHistoryModel& model,
                                                 const std::string& marker) {
    for (const auto& entry : model.rows()) {
      if (entry.id() == marker) return &entry;
    }
    return nullptr;
  }

  // The dialog `row` opened, of type T, once it shows.
  template <typename T>
  T* sheetOf(HistoryRowView& row) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return row.dialog() != nullptr && row.dialog()->isVisible(); }, kGuardMs));
    return dynamic_cast<T*>(row.dialog());
  }

  // A two-track recording of `seconds` in the recordings folder: the
  // others' track silent, the user's a steady tone, so the microphone is
  // never silent. Made once per length for the whole test program (the
  // encoding is most of a test's time), then copied.
  std::string toneRecording(const std::string& name, double seconds) {
    static klovi::testing::TempDir cache;
    static std::map<double, std::string> made;
    std::string& file = made[seconds];
    if (file.empty()) {
      using engine::testing::runProgram;
      const std::string length = std::to_string(seconds);
      const std::string others = cache / ("others-" + length + ".wav");
      const std::string me = cache / ("me-" + length + ".wav");
      const std::string out = cache / ("tone-" + length + ".m4a");
      EXPECT_EQ(runProgram({"sox", "-D", "-n", "-r", "8000", "-c", "1", "-b", "16", others, "synth",
                            length, "sine", "300", "vol", "0"}),
                0);
      EXPECT_EQ(runProgram({"sox", "-D", "-n", "-r", "8000", "-c", "1", "-b", "16", me, "synth",
                            length, "sine", "300", "vol", "0.5"}),
                0);
      EXPECT_EQ(runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", others, "-i", me,
                            "-map", "0:a", "-map", "1:a", "-c:a", "aac", "-b:a", "16k", out}),
                0);
      file = out;
    }
    const std::string audio = recordings() + "/" + name;
    std::filesystem::create_directories(recordings());
    std::filesystem::copy_file(file, audio, std::filesystem::copy_options::overwrite_existing);
    return audio;
  }

  void grab(QWidget* widget, const QString& name) {
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/history";
    QDir().mkpath(dir);
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(dir + "/" + name + ".png")) << name.toStdString();
  }

  static QWidget* named(QWidget* root, const QString& name) {
    return gui::testing::findByAccessibleName(root, name);
  }

  kit::ManualUiClock clock_;
  std::vector<std::string> opened_;
  std::vector<std::string> revealed_;
  bool openerWorks_ = true;
  // The templates the rows' re-summarize sheets offer.
  const klovi::app::TemplatesModel* rowTemplates_ = nullptr;
  std::unique_ptr<QWidget> window_;
  std::vector<std::unique_ptr<HistoryRowView>> rows_;
};

}  // namespace klovi::gui::history::testing
