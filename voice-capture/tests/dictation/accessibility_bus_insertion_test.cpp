// The accessibility strategy for real: a Qt application with one text field
// (tests/programs/qt_text_field.cpp) served on the accessibility bus of a
// private desktop session (klovi/testing/accessibility_session.h), in front
// on a private Xvfb, and the live insertion over that bus; the fall-through
// to the paste where the field is read-only or another application is in
// front (tests/programs/x_text_sink.cpp, which is not on the bus).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "klovi/testing/accessibility_session.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/live_insertion_os.h"

namespace klovi::voice {
namespace {

using S = DictationInsertionStrategy;
using klovi::testing::ChildProcess;

// A process answering one line per command.
struct Program {
  std::unique_ptr<ChildProcess> process;

  std::string ask(const std::string& command) {
    process->send(command + "\n");
    std::string line = process->readLine();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // The Qt field's text.
  std::string text() {
    const std::string answer = ask("text");
    EXPECT_EQ(answer.rfind("text ", 0), 0u) << answer;
    return answer.substr(std::min<std::size_t>(answer.size(), 5));
  }
};

// The report of a result that inserted, or a failure.
DictationInsertionReport reportOf(const DictationInsertionResult& result) {
  if (const auto* report = std::get_if<DictationInsertionReport>(&result)) return *report;
  ADD_FAILURE() << "refused: " << refusalSentence(std::get<DictationRefusal>(result));
  return {};
}

class AccessibilityBusInsertionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    ASSERT_TRUE(session_.started());
    parts_ = openLiveInsertionParts(xvfb_.display(), {"", session_.sessionBusAddress()});
    ASSERT_NE(parts_.accessibility, nullptr);
  }

  // The Qt field with `text` and the cursor `cursor` characters in, in
  // front once it says so.
  Program startField(const std::string& text, int cursor, bool readOnly = false) {
    std::vector<std::string> env = session_.applicationEnvironment();
    env.push_back(xvfb_.displayEnv());
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<std::string> argv{KLOVI_QT_TEXT_FIELD};
    if (readOnly) argv.push_back("--read-only");
    argv.push_back(text);
    argv.push_back(std::to_string(cursor));
    Program field{std::make_unique<ChildProcess>(argv, klovi::testing::ChildOptions{.env = env})};
    EXPECT_EQ(field.process->readLine(), "ready\n");
    return field;
  }

  // The sink, named active, in front.
  Program startSink() {
    Program sink{std::make_unique<ChildProcess>(
        std::vector<std::string>{KLOVI_X_TEXT_SINK, temp_.path() + "/sink.txt", "KloviSink"},
        klovi::testing::ChildOptions{.env = std::vector<std::string>{xvfb_.displayEnv()}})};
    EXPECT_EQ(sink.process->readLine(), "ready\n");
    return sink;
  }

  DictationInsertionReport insert(const std::string& text) {
    DictationInserter inserter(liveInsertionOS(parts_), 0.3);
    return reportOf(inserter.insert(text, S::accessibility));
  }

  klovi::testing::TempDir temp_;
  klovi::testing::XvfbServer xvfb_;
  klovi::testing::AccessibilitySession session_;
  LiveInsertionParts parts_;
};

// The bus answers while the session's launcher runs it; a session bus that
// names none, or none at all, is no bus.
TEST_F(AccessibilityBusInsertionTest, TheBusIsReachableWhileTheSessionRunsIt) {
  EXPECT_TRUE(parts_.accessibility->reachable());
  EXPECT_FALSE(platform::atspi::openAccessibilityBus("", "")->reachable());
  EXPECT_FALSE(platform::atspi::openAccessibilityBus("unix:path=" + temp_.path() + "/none", "")
                   ->reachable());
  const LiveInsertionParts desktop = openDesktopInsertionParts(
      {{"DISPLAY", xvfb_.display()}, {"DBUS_SESSION_BUS_ADDRESS", session_.sessionBusAddress()}});
  ASSERT_NE(desktop.accessibility, nullptr);
  EXPECT_TRUE(desktop.accessibility->reachable());
  EXPECT_NE(desktop.keys, nullptr);
}

TEST_F(AccessibilityBusInsertionTest, DictationLandsAtTheCaretOfTheFrontApplicationsField) {
  Program field = startField("Ship it Friday", 8);
  DictationInsertionReport report = insert("  on \n");
  EXPECT_EQ(report.strategy, S::accessibility);
  EXPECT_EQ(report.fellThrough, std::vector<S>{});
  EXPECT_EQ(field.text(), "Ship it onFriday");

  // With another application in front, the field that had the focus is
  // never written: the text goes by the next strategy to the one in front.
  Program sink = startSink();
  report = insert("elsewhere");
  EXPECT_EQ(report.strategy, S::paste);
  EXPECT_EQ(report.fellThrough, std::vector<S>{S::accessibility});
  EXPECT_EQ(field.text(), "Ship it onFriday");
}

// The user clicks into another application's field after the front
// application was read and before its field is looked up: neither field is
// written, and the insertion is refused naming the other application.
TEST_F(AccessibilityBusInsertionTest, AFocusMovedBeforeTheLookupWritesNoField) {
  Program other = startField("Other notes", 5);
  Program field = startField("Ship it Friday", 8);
  DictationInsertionOS os = liveInsertionOS(parts_);
  os.accessibilityInsert = [&, insert = os.accessibilityInsert](const std::string& text,
                                                                const FrontRead& into) {
    EXPECT_EQ(other.ask("focus"), "focused");
    return insert(text, into);
  };
  DictationInserter inserter(std::move(os), 0.3);
  const DictationInsertionResult result = inserter.insert("elsewhere", S::accessibility);
  const auto* refusal = std::get_if<DictationRefusal>(&result);
  ASSERT_NE(refusal, nullptr) << "inserted via " << displayName(reportOf(result).strategy);
  const auto* changed = std::get_if<FrontAppChanged>(refusal);
  ASSERT_NE(changed, nullptr) << refusalSentence(*refusal);
  EXPECT_EQ(changed->from.pid, field.process->pid());
  EXPECT_EQ(changed->to.pid, other.process->pid());
  EXPECT_EQ(changed->partly, std::nullopt);
  EXPECT_EQ(other.text(), "Other notes");
  EXPECT_EQ(field.text(), "Ship it Friday");
}

// Qt counts in UTF-16 units: a character outside the basic plane takes two,
// and a selection is written over whole.
TEST_F(AccessibilityBusInsertionTest, ASelectionIsReplacedAndTextAroundWideCharactersStaysWhole) {
  Program field = startField("café 🙂 done", 7);
  DictationInsertionReport report = insert("ça va 🙂");
  EXPECT_EQ(report.strategy, S::accessibility);
  EXPECT_EQ(field.text(), "café 🙂ça va 🙂 done");
  ASSERT_EQ(field.ask("select 0 4"), "selected");
  report = insert("Thé");
  EXPECT_EQ(report.strategy, S::accessibility);
  EXPECT_EQ(field.text(), "Thé 🙂ça va 🙂 done");

  // A field that cannot be written is left to the next strategy.
  Program locked = startField("read only", 4, /*readOnly=*/true);
  report = insert("words");
  EXPECT_EQ(report.strategy, S::paste);
  EXPECT_EQ(report.fellThrough, std::vector<S>{S::accessibility});
  EXPECT_EQ(locked.text(), "read only");
  EXPECT_EQ(field.text(), "Thé 🙂ça va 🙂 done");
}

}  // namespace
}  // namespace klovi::voice
