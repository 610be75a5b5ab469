// Opening the Quick notes window on an inbox of 10,000 notes (12 month
// files, an index of 20,000 events: each capture and a promote or
// delivery-pending event for it): the wall time from show() to the end of
// the rail's first paint that draws notes, against the inbox load alone (the
// same store read by the same load the window runs), in interleaved rounds
// of one each (bench/support, the order rotated every round). Goal: the
// window's first paint within 1.5 times the load. Offscreen, so the figure
// is the window's own work (building it, the load on its pool, the list
// and the detail laid out and painted into the backing store), not a
// display server's.
//
// Two yardsticks run in the same rounds, each doing the same load on a
// thread of its own as it is made: a bare window that paints the first
// screen of rows itself (what any window showing these notes pays at the
// least), and the same screen built of plain Qt widgets (a QListView of the
// headings and lines, the note's commands, text and meta lines beside it,
// shown once the notes are there).
//
//   build/ci/bench/quick_notes_window_bench     KLOVI_BENCH_ROUNDS (15)
#include <fmt/format.h>
#include <unistd.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QThreadPool>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/platform/calendar.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/quick_notes_inbox.h"
#include "offscreen_app.h"

namespace {

using namespace klovi;

constexpr int kNotes = 10'000;
constexpr int kMonths = 12;

// Writes the store under `home` as the deliverer leaves it: month files of
// bullets under day headings, and the index.
void writeStore(const std::string& home) {
  const std::string root = voice::QuickNoteStore::defaultRootDir(home);
  std::filesystem::create_directories(root);
  const platform::TimeZone utc = platform::TimeZone::utc();
  std::vector<std::string> months(kMonths), lastDay(kMonths);
  std::string index;
  for (int i = 0; i < kNotes; ++i) {
    const int month = i % kMonths;
    const platform::Instant start =
        platform::instantFromComponents({2026, month + 1, 1, 0, 0, 0}, utc).value();
    const platform::Instant at = start + std::chrono::minutes((i / kMonths) * 20);
    const std::string text = fmt::format("note {} about the quarterly plan and its owners", i);
    std::string& file = months[month];
    if (file.empty()) file = fmt::format("# Quick notes \u2014 2026-{:02d}\n", month + 1);
    const std::string day = voice::MonthFile::dayKey(at, utc);
    if (day != lastDay[month]) file += "\n## " + day + "\n\n";
    lastDay[month] = day;
    file += voice::QuickNoteStore::bulletLine(text, at, utc) + "\n";
    const std::string path = fmt::format("{}/2026-{:02d}.md", root, month + 1);
    const std::string ts = voice::QuickNoteIndexEvent::timestamp(at);
    const std::string id = fmt::format("C{:08d}-0000-4000-8000-000000000000", i);
    index += voice::QuickNoteIndexEvent{id,           ts,
                                        "capture",    "app",
                                        path,         static_cast<std::int64_t>(text.size()),
                                        std::nullopt, std::nullopt,
                                        std::nullopt}
                 .encoded() +
             "\n";
    index += voice::QuickNoteIndexEvent{fmt::format("E{:08d}-0000-4000-8000-000000000000", i),
                                        ts,
                                        i % 5 == 0 ? "delivery-pending" : "promote",
                                        "daily",
                                        std::nullopt,
                                        std::nullopt,
                                        id,
                                        std::nullopt,
                                        std::nullopt}
                 .encoded() +
             "\n";
  }
  for (int m = 0; m < kMonths; ++m) {
    std::ofstream(fmt::format("{}/2026-{:02d}.md", root, m + 1), std::ios::binary) << months[m];
  }
  std::ofstream(root + "/quicknotes-index.jsonl", std::ios::binary) << index;
}

// Runs the event loop until the end of the first paint of `surface` for
// which `drawsRows` holds: a paint once the notes have arrived but before
// a list has placed its rows draws none of them.
class RowsPaint : public QObject {
 public:
  RowsPaint(std::function<bool()> drawsRows, QEventLoop& loop)
      : drawsRows_(std::move(drawsRows)), loop_(loop) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!painted_ && event->type() == QEvent::Paint && drawsRows_()) {
      painted_ = true;
      // Queued: the loop ends once this paint is done.
      QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> drawsRows_;
  QEventLoop& loop_;
  bool painted_ = false;
};

void waitForRowsPainted(QWidget& surface, std::function<bool()> drawsRows) {
  QEventLoop loop;
  RowsPaint watch(std::move(drawsRows), loop);
  surface.installEventFilter(&watch);
  loop.exec();
  surface.removeEventFilter(&watch);
}

// A yardstick window: made with its load started on `lane`; the notes
// arrive back on the main thread.
class Yardstick : public QWidget {
 public:
  using Sections = std::vector<voice::QuickNoteDaySection>;
  // The viewport whose paint draws the rows.
  virtual QWidget& rowsSurface() = 0;
  // Whether a paint of `rowsSurface` now draws rows.
  virtual bool drawsRows() const = 0;

 protected:
  void startLoad(const voice::QuickNotesInbox& inbox, QThreadPool& lane) {
    resize(760, 480);
    QPointer<Yardstick> self(this);
    lane.start([&inbox, self] {
      auto sections = inbox.load();
      QMetaObject::invokeMethod(
          qApp,
          [self, sections = std::move(sections)]() mutable {
            if (self) self->arrive(std::move(sections));
          },
          Qt::QueuedConnection);
    });
  }
  virtual void arrive(Sections sections) = 0;
};

// The rows drawn by hand: no list, no detail, no layout.
class BareWindow : public Yardstick {
 public:
  BareWindow(const voice::QuickNotesInbox& inbox, QThreadPool& lane) { startLoad(inbox, lane); }
  QWidget& rowsSurface() override { return *this; }
  bool drawsRows() const override { return !sections_.empty(); }

 protected:
  void arrive(Sections sections) override {
    sections_ = std::move(sections);
    update();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const int line = fontMetrics().height() + 10;
    int y = 0;
    const auto row = [&](const std::string& text) {
      p.drawText(QRect(10, y, 200, line), Qt::AlignVCenter, QString::fromStdString(text));
      y += line;
      return y < height();
    };
    for (const auto& section : sections_) {
      if (!row(section.id)) return;
      for (const auto& item : section.items) {
        if (!row(item.text ? item.text->str() : std::string())) return;
      }
    }
  }

 private:
  Sections sections_;
};

// A list model of the headings and the notes' texts, read as drawn.
class PlainRows : public QAbstractListModel {
 public:
  void reset(Yardstick::Sections sections) {
    beginResetModel();
    sections_ = std::move(sections);
    places_.clear();
    for (int s = 0; s < static_cast<int>(sections_.size()); ++s) {
      places_.emplace_back(s, -1);
      const int items = static_cast<int>(sections_[static_cast<std::size_t>(s)].items.size());
      for (int i = 0; i < items; ++i) places_.emplace_back(s, i);
    }
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(places_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const auto [s, i] = places_[static_cast<std::size_t>(index.row())];
    const auto& section = sections_[static_cast<std::size_t>(s)];
    if (i < 0) return QString::fromStdString(section.id);
    const auto& item = section.items[static_cast<std::size_t>(i)];
    return item.text ? QString::fromStdString(item.text->str()) : QString();
  }

 private:
  Yardstick::Sections sections_;
  std::vector<std::pair<int, int>> places_;
};

// The screen in plain widgets, written as Qt's documentation would.
class PlainWindow : public Yardstick {
 public:
  PlainWindow(const voice::QuickNotesInbox& inbox, QThreadPool& lane) {
    startLoad(inbox, lane);
    auto* row = new QHBoxLayout(this);
    auto* split = new QSplitter(this);
    list_ = new QListView(split);
    list_->setUniformItemSizes(true);
    list_->setModel(&rows_);
    auto* detail = new QWidget(split);
    auto* column = new QVBoxLayout(detail);
    auto* toolbar = new QWidget(detail);
    auto* commands = new QHBoxLayout(toolbar);
    for (const char* title : {"Send to folder", "Copy", "Reveal"}) {
      commands->addWidget(new QPushButton(title, toolbar));
    }
    commands->addStretch();
    commands->addWidget(new QPushButton("Delete", toolbar));
    column->addWidget(toolbar);
    text_ = new QLabel(detail);
    text_->setWordWrap(true);
    meta_ = new QLabel(detail);
    path_ = new QLabel(detail);
    auto* open = new QPushButton("Open month file", detail);
    open->setFlat(true);
    for (QWidget* w : std::initializer_list<QWidget*>{text_, meta_, path_}) column->addWidget(w);
    column->addWidget(open, 0, Qt::AlignLeft);
    column->addStretch();
    shownWithNotes_ = {toolbar, text_, meta_, path_, open};
    for (QWidget* w : shownWithNotes_) w->hide();
    split->addWidget(list_);
    split->addWidget(detail);
    split->setSizes({220, 540});
    row->addWidget(split);
  }
  QWidget& rowsSurface() override { return *list_->viewport(); }
  bool drawsRows() const override { return list_->indexAt(QPoint(1, 1)).isValid(); }

 protected:
  void arrive(Sections sections) override {
    if (sections.empty()) return;
    const auto& first = sections.front().items.front();
    text_->setText(first.text ? QString::fromStdString(first.text->str()) : QString());
    meta_->setText(QStringLiteral("kept in Klovi \u00b7 %1 characters").arg(first.textLength));
    path_->setText(QString::fromStdString(first.monthFile.str()));
    rows_.reset(std::move(sections));
    list_->setCurrentIndex(rows_.index(1));
    for (QWidget* w : shownWithNotes_) w->show();
  }

 private:
  PlainRows rows_;
  QListView* list_;
  QLabel *text_, *meta_, *path_;
  std::vector<QWidget*> shownWithNotes_;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenArguments qt(argc > 0 ? argv[0] : "quick_notes_window_bench");
  QApplication app(qt.argc, qt.argv);
  const int rounds = static_cast<int>(bench::positiveSetting("KLOVI_BENCH_ROUNDS", 15));

  const std::string home = bench::scratchParent() + "/kqnw-" + std::to_string(::getpid());
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/.config/klovi");
  std::ofstream(home + "/.config/klovi/env") << "KLOVI_QUICKNOTE_MODE=app\n";
  writeStore(home);
  platform::Services& sys = bench::services();
  const voice::QuickNoteStore store(voice::QuickNoteStore::defaultRootDir(home),
                                    platform::TimeZone::utc(), sys.fs, sys.random);
  app::UserDefaults defaults(sys.fs, app::UserDefaults::defaultPath(home));
  const app::AppEnvironment env("", home + "/state", home);

  voice::QuickNotesInbox alone(voice::QuickNotesInbox::Deps{.store = &store,
                                                            .fs = &sys.fs,
                                                            .timeZone = platform::TimeZone::utc(),
                                                            .random = &sys.random});
  gui::quick_notes::QuickNotesWindowController controller(
      gui::quick_notes::QuickNotesWindowController::Parts{
          .sys = sys, .refusals = bench::refusals(), .defaults = defaults, .store = &store});
  std::size_t rows = 0;
  const auto load = [&] {
    const auto start = std::chrono::steady_clock::now();
    const auto sections = alone.load();
    const double took = seconds(start);
    rows = 0;
    for (const auto& section : sections) rows += section.items.size();
    return rows == static_cast<std::size_t>(kNotes) ? took : -1.0;
  };
  const auto open = [&] {
    const auto start = std::chrono::steady_clock::now();
    controller.show(env);
    auto* window = controller.window();
    if (window == nullptr) return -1.0;
    const auto& model = window->view().model();
    QListView& list = *window->view().rail().list();
    waitForRowsPainted(*list.viewport(), [&] {
      return model.loaded() && !model.sections().empty() && list.indexAt(QPoint(1, 1)).isValid();
    });
    const double took = seconds(start);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return took;
  };
  QThreadPool yardstickLane;
  yardstickLane.setMaxThreadCount(1);
  const auto yardstick = [&]<typename Window> {
    const auto start = std::chrono::steady_clock::now();
    Window window(alone, yardstickLane);
    window.show();
    waitForRowsPainted(window.rowsSurface(), [&] { return window.drawsRows(); });
    return seconds(start);
  };
  const auto bare = [&] { return yardstick.operator()<BareWindow>(); };
  const auto plain = [&] { return yardstick.operator()<PlainWindow>(); };
  // One of each first, outside the figures: caches, fonts, icons.
  load();
  open();
  bare();
  plain();
  const auto figures = bench::runInterleaved({{"inbox load alone", load},
                                              {"window to first paint", open},
                                              {"bare window", bare},
                                              {"plain widgets", plain}},
                                             rounds, false, bench::RoundOrder::rotated);
  const auto ratio = [&](std::size_t i) { return figures[i].median / figures[0].median; };
  std::printf("%d notes, %d rounds (wall time, median and range; over the load)\n", kNotes, rounds);
  std::printf("  inbox load alone:       %s\n", figures[0].text(true).c_str());
  std::printf("  window to first paint:  %s   %.2f   (goal: at most 1.5)\n",
              figures[1].text(true).c_str(), ratio(1));
  std::printf("  bare window:            %s   %.2f\n", figures[2].text(true).c_str(), ratio(2));
  std::printf("  plain widgets:          %s   %.2f\n", figures[3].text(true).c_str(), ratio(3));
  std::filesystem::remove_all(home);
  return 0;
}
