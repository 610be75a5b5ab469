// The Summarization tab over a real settings file and template store in a
// temporary home: its switches go to the settings file through the
// window's auto-save, summaries off disables the structured-notes row and
// the templates section it hosts (their settings kept), and the
// structured-notes row follows the computer's memory against the floor.
// The tab is grabbed to screenshots/ai/.
#include "klovi/gui/ai/summarization_tab.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <memory>
#include <string>

#include "find_accessible.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/switch_button.h"
#include "templates_fixture.h"

namespace klovi::gui::ai {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;

// Both sentences are spelled out here instead of being read from the tab, unlike
// kStructuredNotesInfo, so a change of wording there fails these tests until it is repeated here.
constexpr const char* kRequirement =
    "Extraction needs the larger on-device model (a computer with 16 GB of memory or more) or "
    "another provider you've set up, such as a cloud key or Ollama.";
constexpr const char* kBelowFloor =
    "This computer can't run the larger on-device model, so extraction runs only when a "
    "provider you've set up (a cloud key or Ollama) writes your summaries.";

class SummarizationTabTest : public testing::TemplatesFixture {
 protected:
  // Order matters: the settings file is written before autoSave_ loads it, and memory_ and the
  // models are set before the tab is built from them. The default memory is 16 GiB, which meets
  // the floor, so tests that don't care about memory get the row without its caption.
  void open(const std::string& settings, std::uint64_t memory = 17179869184ULL) {
    writeFile(envPath(), settings);
    autoSave_.configure(settingsModel_.load(envPath()), envPath());
    memory_ = memory;
    makeModels();
    tab_ = std::make_unique<SummarizationTab>(SummarizationTab::Parts{
        .settings = autoSave_, .physicalMemory = [this] { return memory_; }, .templates = parts()});
    tab_->resize(760, 1200);
    klovi::gui::testing::showAndExpose(tab_.get());
  }
  // The tab goes first, while the settings, the models and memory_ it was handed still exist.
  ~SummarizationTabTest() override { tab_.reset(); }
  // A switch change reaches the disk through the auto-save, so the pending save is flushed and the
  // scheduler advanced before reading. Without that the test could read the file as it was before
  // the change.
  std::string saved() {
    autoSave_.flushPendingSave();
    scheduler_.advance(10);
    return readFile(envPath());
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void grab(const char* name) {
    const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/ai"));
    ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(tab_->grab().save(kept.filePath(QString::fromLatin1(name) + ".png")));
  }

  // The tab reads this through the lambda given in open(), so it must be set before the tab is
  // built.
  std::uint64_t memory_ = 0;
  std::unique_ptr<SummarizationTab> tab_;
};

TEST_F(SummarizationTabTest, TheSwitchesGoToTheSettingsFileAndSummariesOffDisablesTheRest) {
  open("SUMMARIZE_ENABLED=1\n");
  kit::SwitchButton& summaries = tab_->summariesSwitch();
  kit::SwitchButton& structured = tab_->structuredNotesSwitch();
  EXPECT_TRUE(summaries.isChecked());
  // The file has no STRUCTURED_NOTES_ENABLED line, so this also pins the default: off.
  EXPECT_FALSE(structured.isChecked());
  EXPECT_TRUE(tab_->structuredNotesRow().isEnabled());
  EXPECT_TRUE(tab_->templates().isEnabled());

  structured.setFocus(Qt::TabFocusReason);
  QTest::keyClick(&structured, Qt::Key_Space);
  EXPECT_NE(saved().find("STRUCTURED_NOTES_ENABLED=\"1\""), std::string::npos) << saved();

  summaries.setFocus(Qt::TabFocusReason);
  QTest::keyClick(&summaries, Qt::Key_Space);
  const std::string off = saved();
  EXPECT_NE(off.find("SUMMARIZE_ENABLED=\"0\""), std::string::npos) << off;
  // Turning summaries off must not rewrite the other key: the "1" saved above is still there, and
  // the disabled switch still shows checked.
  EXPECT_NE(off.find("STRUCTURED_NOTES_ENABLED=\"1\""), std::string::npos) << off;
  EXPECT_FALSE(tab_->structuredNotesRow().isEnabled());
  EXPECT_FALSE(structured.isEnabled());
  EXPECT_FALSE(tab_->templates().isEnabled());
  EXPECT_TRUE(structured.isChecked());

  // The keyboard turned summaries off; the mouse turns them back on, so both ways in are covered.
  QTest::mouseClick(&summaries, Qt::LeftButton);
  EXPECT_NE(saved().find("SUMMARIZE_ENABLED=\"1\""), std::string::npos);
  EXPECT_TRUE(tab_->templates().isEnabled());
  EXPECT_TRUE(structured.isEnabled());
}

TEST_F(SummarizationTabTest, TheSummariesHintSaysWhatOffMeans) {
  open("");
  // value(0) gives null for an empty list, so a missing hint fails the next check instead of
  // crashing.
  auto* hint = tab_->findChildren<kit::InfoHint*>().value(0);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->hintText(), QStringLiteral("When off, only the transcript is inserted."));
  // With an empty settings file summaries are on.
  EXPECT_TRUE(tab_->summariesSwitch().isChecked());
}

TEST_F(SummarizationTabTest, TheStructuredNotesRowFollowsTheMemoryFloor) {
  struct Case {
    std::uint64_t memory;
    bool meets;
  };
  // The floor lies at exactly 15 GiB: 15 × 1073741824 = 16106127360 meets it and one byte less
  // does not. 16 GiB and 8 GiB stand well to either side.
  for (const Case& c : {Case{17179869184ULL, true}, Case{16106127360ULL, true},
                        Case{16106127359ULL, false}, Case{8589934592ULL, false}}) {
    SCOPED_TRACE(c.memory);
    open("", c.memory);
    const QString info = tab_->structuredNotesInfo().hintText();
    EXPECT_TRUE(info.startsWith(QString::fromUtf8(SummarizationTab::kStructuredNotesInfo.data())));
    // The requirement closes the hint on both sides of the floor; only the caption line depends on
    // memory.
    EXPECT_TRUE(info.endsWith(QStringLiteral(" ") + QString::fromUtf8(kRequirement)))
        << info.toStdString();
    const auto shells = testing::childrenOf<kit::SettingsRowShell>(&tab_->structuredNotesRow());
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(shells.size(), 1u);
    kit::SettingsRowShell* shell = shells.front();
    if (c.meets) {
      EXPECT_EQ(tab_->belowFloorLine(), nullptr);
      EXPECT_EQ(shell->alignment(), Qt::AlignVCenter);
      EXPECT_EQ(shell->rowHeight(), kit::RowHeight::Single);
    } else {
      ASSERT_NE(tab_->belowFloorLine(), nullptr);
      EXPECT_EQ(tab_->belowFloorLine()->text(), QString::fromUtf8(kBelowFloor));
      EXPECT_TRUE(tab_->belowFloorLine()->isVisible());
      EXPECT_EQ(shell->alignment(), Qt::AlignTop);
      EXPECT_EQ(shell->rowHeight(), kit::RowHeight::Double);
    }
    // The next open() runs makeModels() before it replaces tab_, so the old tab is dropped first
    // and doesn't live through that call.
    tab_.reset();
  }
}

// Below the floor, the row's caption dims with the row while summaries
// are off, as the row's own texts do, and comes back with it.
TEST_F(SummarizationTabTest, TheBelowFloorCaptionDimsWithItsRowWhileSummariesAreOff) {
  open("SUMMARIZE_ENABLED=1\n", 8589934592ULL);
  // Looks the line up afresh on each call and takes its colour for its present state, enabled or
  // disabled. A missing line gives an invalid colour.
  const auto ink = [this] {
    QLabel* line = tab_->belowFloorLine();
    return line != nullptr ? line->palette().color(line->foregroundRole()) : QColor();
  };
  ASSERT_NE(tab_->belowFloorLine(), nullptr);
  const QColor on = ink();
  // Names the Disabled group outright, so the dimmed colour can be read while the row is still
  // enabled.
  const QColor rowOff =
      tab_->structuredNotesRow().palette().color(QPalette::Disabled, QPalette::WindowText);
  // If the two colours were equal, the later match with rowOff would prove nothing.
  EXPECT_NE(on, rowOff);
  kit::SwitchButton& summaries = tab_->summariesSwitch();
  summaries.setReduceMotion(true);
  summaries.setFocus(Qt::TabFocusReason);
  QTest::keyClick(&summaries, Qt::Key_Space);
  ASSERT_FALSE(tab_->structuredNotesRow().isEnabled());
  ASSERT_NE(tab_->belowFloorLine(), nullptr);
  EXPECT_FALSE(tab_->belowFloorLine()->isEnabled());
  EXPECT_EQ(ink(), rowOff);
  grab("summarization_off_below_floor");
  // Focus is still on the switch, so a second Space turns summaries back on.
  QTest::keyClick(&summaries, Qt::Key_Space);
  EXPECT_EQ(ink(), on);
}

// The tab hosts the templates section, which reads the store when shown.
TEST_F(SummarizationTabTest, TheTabHostsTheTemplatesSection) {
  // Written before open(), since showing the tab is what makes the section read the store.
  writeFile(templatesPath(), storeOf({"Weekly"}, 4));
  // 8 GiB is below the floor, so the screenshot includes the caption, here with summaries on.
  open("", 8589934592ULL);
  grab("summarization");
  EXPECT_TRUE(tab_->templates().isVisible());
  EXPECT_NE(tab_->templates().findChild<QWidget*>(QStringLiteral("templateRow.user-1")), nullptr);
  EXPECT_NE(klovi::gui::testing::findByAccessibleName(tab_.get(), QStringLiteral("Default")),
            nullptr);
}

}  // namespace
}  // namespace klovi::gui::ai
