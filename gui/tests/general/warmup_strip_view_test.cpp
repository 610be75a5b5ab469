// The warm-up strip over a real WarmupState fed the engine's progress
// lines: its texts from tables, and the four states it shows.
#include "klovi/gui/general/warmup_strip_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "find_accessible.h"
#include "klovi/app/engine/progress_update.h"

namespace klovi::gui::general {
namespace {

using klovi::app::ProgressUpdate;
using klovi::app::WarmupState;

// Uses isVisibleTo rather than isVisible, so that it also works on a strip that was never put on
// screen: a label counts if it would show once the root does.
QStringList texts(QWidget& root) {
  QStringList out;
  for (QLabel* label : root.findChildren<QLabel*>())
    if (label->isVisibleTo(&root)) out << label->text();
  return out;
}

TEST(WarmupStripTextsTest, HeadlineCountsWholeMinutesRoundedUpAndSaysWhatRuns) {
  // The headline depends only on whether there are percentages at all; the model and its figure do
  // not appear in it.
  const std::map<std::string, std::int64_t> none;
  const std::map<std::string, std::int64_t> some = {{"whisper/base", 10}};
  const QString preparing = QStringLiteral("Preparing models. This can take several minutes. ");
  const QString compiling = QStringLiteral(
      "Compiling for the Neural Engine. This usually happens only on the first run. ");
  // Without percentages and without compiling the headline stays short however long it has run, as
  // the 600 second row shows. Otherwise a started minute counts: 60 gives 1m, 61 gives 2m, 125
  // gives 3m, and zero or a negative time still reads 1m. Compiling takes the place of the
  // preparing text even when percentages exist.
  const struct {
    const std::map<std::string, std::int64_t>* pcts;
    bool compiling;
    std::int64_t elapsed;
    QString expected;
  } cases[] = {
      {&none, false, 0, QStringLiteral("Preparing models\u2026")},
      {&none, false, 600, QStringLiteral("Preparing models\u2026")},
      {&some, false, 0, preparing + QStringLiteral("1m so far.")},
      {&some, false, 59, preparing + QStringLiteral("1m so far.")},
      {&some, false, 60, preparing + QStringLiteral("1m so far.")},
      {&some, false, 61, preparing + QStringLiteral("2m so far.")},
      {&some, false, -5, preparing + QStringLiteral("1m so far.")},
      {&none, true, 0, compiling + QStringLiteral("1m so far.")},
      {&some, true, 125, compiling + QStringLiteral("3m so far.")},
      {&some, false, std::numeric_limits<std::int64_t>::max(),
       preparing + QStringLiteral("153722867280912930m so far.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed);
    EXPECT_EQ(WarmupStripView::headline(*c.pcts, c.compiling, c.elapsed), c.expected);
  }
}

TEST(WarmupStripTextsTest, ShortNamesAndTimingsLines) {
  // The short name is the last part between slashes that is not empty, so "a/b/" gives "b"; a name
  // with no such part, like "///", comes back unchanged.
  const struct {
    const char* name;
    const char* expected;
  } names[] = {{"mlx-community/Llama-3.2-3B-Instruct-4bit", "Llama-3.2-3B-Instruct-4bit"},
               {"base.en", "base.en"},
               {"a/b/", "b"},
               {"", ""},
               {"///", "///"}};
  for (const auto& c : names)
    EXPECT_EQ(WarmupStripView::shortName(c.name), QString::fromUtf8(c.expected)) << c.name;

  using Timings = WarmupState::Timings;
  EXPECT_EQ(WarmupStripView::timingsLine(std::nullopt), std::nullopt);
  // Timings that hold no figure count as no timings, so the strip never shows a bare "Prepared
  // in:".
  EXPECT_EQ(WarmupStripView::timingsLine(Timings{}), std::nullopt);
  EXPECT_EQ(WarmupStripView::timingsLine(Timings{12, 3, 4}),
            QStringLiteral("Prepared in: prewarm 12s \u00b7 encoder 3s \u00b7 decoder 4s"));
  // Missing phases are left out together with their separators.
  EXPECT_EQ(WarmupStripView::timingsLine(Timings{std::nullopt, 3, std::nullopt}),
            QStringLiteral("Prepared in: encoder 3s"));
}

TEST(WarmupStripViewTest, FollowsTheStateFromHiddenThroughRunningToReadyAndFailed) {
  // Declared before the host so that it outlives the strip, which is built on it.
  WarmupState state;
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  auto* strip = new WarmupStripView(state, false, &host);
  column->addWidget(strip);
  gui::testing::showAndExpose(&host);
  // Not started: no space taken.
  EXPECT_FALSE(strip->isVisible());

  state.markStarted();
  ProgressUpdate update;
  update.stage = "download";
  update.model = "mlx-community/Z-model";
  // Deliberately above 100, to check that both the bar and its label stop at 100.
  update.pct = 140;
  update.elapsedS = 61;
  state.apply(update);
  // The same update is reused, so the second model arrives with the elapsed 61 seconds of the
  // first, which the headline shows as 2m.
  update.model = "acme/A-model";
  update.pct = 30;
  state.apply(update);
  ASSERT_TRUE(strip->isVisible());
  const QStringList running = texts(*strip);
  EXPECT_TRUE(running.contains(
      QStringLiteral("Preparing models. This can take several minutes. 2m so far.")));
  // Bars in the order of the full names, capped at 100.
  auto bars = strip->findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 2);
  // The Z model reported first but comes second: "acme/A-model" sorts before
  // "mlx-community/Z-model", and the bars carry the short names.
  EXPECT_EQ(bars[0]->accessibleName(), QStringLiteral("A-model"));
  EXPECT_EQ(bars[0]->value(), 30);
  EXPECT_EQ(bars[1]->accessibleName(), QStringLiteral("Z-model"));
  EXPECT_EQ(bars[1]->value(), 100);
  EXPECT_TRUE(running.contains(QStringLiteral("100%")));

  // A note replaces the running headline only.
  strip->setNote(QStringLiteral("Hold on"));
  EXPECT_TRUE(texts(*strip).contains(QStringLiteral("Hold on")));
  // Starts from an empty update so that the model and percentage of the download do not travel
  // along with the timings.
  update = ProgressUpdate();
  update.stage = "timings";
  // 2600 ms must read as 3s, so the milliseconds are rounded and not cut.
  update.encoderMs = 2600;
  state.apply(update);
  state.markReady("base.en");
  QStringList ready = texts(*strip);
  EXPECT_TRUE(ready.contains(QStringLiteral("Models ready")));
  EXPECT_FALSE(ready.contains(QStringLiteral("Hold on")));
  EXPECT_TRUE(ready.contains(QStringLiteral("Prepared in: encoder 3s")));
  // The event loop has not been turned by the test since the change, so the bars must have left
  // the widget tree at once, not merely been marked for later deletion.
  EXPECT_TRUE(strip->findChildren<QProgressBar*>().isEmpty());

  // A finished state can be started again, here to reach failure from a new run; a cancelled call
  // brings the default failure text.
  state.markStarted();
  state.markFailed(klovi::app::EngineCallError::cancelled());
  EXPECT_TRUE(texts(*strip).contains(QString::fromUtf8(WarmupState::kDefaultFailure)));
}

TEST(WarmupStripViewTest, TheCompactStripHasNoBarsAndNoTimings) {
  WarmupState state;
  // The strip has no parent and the test never shows it, so its texts are judged by what would be
  // visible.
  WarmupStripView strip(state, true);
  state.markStarted();
  ProgressUpdate update;
  update.stage = "download";
  update.model = "acme/A-model";
  update.pct = 50;
  state.apply(update);
  EXPECT_TRUE(strip.findChildren<QProgressBar*>().isEmpty());
  update = ProgressUpdate();
  update.stage = "timings";
  // In the full strip this would read "prewarm 12s", so its absence below is due to the compact
  // form and not to missing data.
  update.prewarmMs = 12000;
  state.apply(update);
  state.markReady("base.en");
  const QStringList ready = texts(strip);
  EXPECT_TRUE(ready.contains(QStringLiteral("Models ready")));
  EXPECT_EQ(ready.filter(QStringLiteral("Prepared in")).size(), 0);
}

}  // namespace
}  // namespace klovi::gui::general
