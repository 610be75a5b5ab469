// The feedback sheet over real files: run records in a temporary state
// folder, the mail handed to an xdg-open on PATH that is a script writing
// down its argument and ending with the status it is told, the copy on the
// application's clipboard. What reaches the mail is exactly the trimmed
// message, and the diagnostics block only when chosen; a mail handler that
// fails leaves the form open with its line naming the address.
#include "klovi/gui/general/feedback_view.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "find_accessible.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/general/system_version.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/platform/desktop_opener.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/shell_home.h"

namespace klovi::gui::general {
namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;
using klovi::testing::writeFile;

constexpr const char* kAddress = "help@klovi.test";
// 2026-01-01 00:00:00 UTC.
constexpr double kNow = 1767225600;

// xdg-open on a PATH of its own: writes its one argument to a file and ends
// with the status last set.
class MailHandler {
 public:
  explicit MailHandler(const std::string& dir) : bin_(dir + "/bin"), log_(dir + "/opened") {
    fs::create_directories(bin_);
    endWith(0);
  }
  void endWith(int status) {
    writeFile(bin_ + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + log_ + "'\nexit " +
                                      std::to_string(status) + "\n");
    fs::permissions(bin_ + "/xdg-open", fs::perms::owner_all);
  }
  void remove() { fs::remove(bin_ + "/xdg-open"); }
  // What each start was given, one "<count>:<first argument>" a line.
  std::string opened() const { return fs::exists(log_) ? readFile(log_) : std::string(); }
  bool open(const std::string& url) {
    // A clock that never moves: the check waits for the script's end, so
    // a slow machine never reads a failing handler as one still running.
    return platform::openWithDesktopChecked(url, bin_, platform::FileSystem::posix(), clock_)
        .has_value();
  }

 private:
  std::string bin_;
  std::string log_;
  platform::ManualClock clock_;
};

// The body of a mailto: link, decoded, its CR LF read as line feeds.
std::string mailBody(const std::string& line) {
  const auto at = line.find("&body=");
  if (at == std::string::npos) return {};
  std::string body =
      QUrl::fromPercentEncoding(QByteArray::fromStdString(line.substr(at + 6))).toStdString();
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out += body[i];
  }
  return out;
}

class FeedbackViewTest : public ::testing::Test {
 protected:
  FeedbackViewTest() : mail_(dir_.path()) {
    fs::create_directories(dir_ / "state/runs");
    window_.resize(700, 600);
    gui::testing::showAndExpose(&window_);
  }

  FeedbackView* open(std::optional<std::string> stateDir = std::nullopt) {
    auto* view = new FeedbackView(
        FeedbackView::Parts{.recipient = kAddress,
                            .appVersion = "0.1.0",
                            .buildID = "4f2c9a1b7d3e",
                            .osVersion = "Debian GNU/Linux 12 (bookworm)",
                            .stateDir = stateDir ? stateDir : std::optional(dir_ / "state"),
                            .fs = platform::FileSystem::posix(),
                            .clock = clock_,
                            .clipboard = clipboard_,
                            .openMail = [this](const std::string& url) { return mail_.open(url); }},
        uiClock_, &window_);
    view->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
    return view;
  }
  void run(const std::string& name, const std::string& json) {
    writeFile(dir_ / ("state/runs/" + name), json);
  }
  static QPlainTextEdit* editor(QWidget* view) {
    return qobject_cast<QPlainTextEdit*>(
        gui::testing::findByAccessibleName(view, QStringLiteral("Feedback message")));
  }
  static QWidget* control(QWidget* view, const char* name) {
    return gui::testing::findByAccessibleName(view, QString::fromUtf8(name));
  }
  // Typed as a person types it: Return for a line end; a tab (the Tab key
  // moves on to the next control) goes in as pasted text.
  static void type(QWidget* view, const QString& text) {
    QPlainTextEdit* edit = editor(view);
    edit->setFocus();
    for (const QChar c : text) {
      if (c == '\n') {
        QTest::keyClick(edit, Qt::Key_Return);
      } else if (c == '\t') {
        edit->insertPlainText(QStringLiteral("\t"));
      } else {
        QTest::keyClicks(edit, QString(c));
      }
    }
  }
  static void switchDiagnostics(QWidget* view) {
    QTest::mouseClick(control(view, "Include diagnostics"), Qt::LeftButton);
  }
  static std::string copied() { return QGuiApplication::clipboard()->text().toStdString(); }
  static void grab(QWidget* view, const char* name) {
    QCoreApplication::sendPostedEvents();
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(view->grab().save(dir + "/" + name));
  }

  klovi::testing::TempDir dir_;
  MailHandler mail_;
  platform::ManualClock clock_{
      std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<long long>(kNow)))};
  kit::ManualUiClock uiClock_;
  kit::QtClipboard clipboard_;
  QWidget window_;
};

TEST_F(FeedbackViewTest, ABlankMessageSendsNothingAndThePlaceholderFollowsTheText) {
  FeedbackView* view = open();
  EXPECT_EQ(view->width(), 520);
  EXPECT_GE(view->height(), 440);
  QWidget* placeholder = view->findChild<QWidget*>(QStringLiteral("placeholder"));
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_FALSE(view->findChild<kit::SwitchButton*>()->isChecked());
  const struct {
    const char* typed;
    bool placeholder;
    bool enabled;
  } steps[] = {{" ", false, false}, {"\n\t \n", false, false}, {"x", false, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    type(view, QString::fromUtf8(step.typed));
    EXPECT_EQ(placeholder->isVisible(), step.placeholder);
    EXPECT_EQ(control(view, "Copy to clipboard")->isEnabled(), step.enabled);
    EXPECT_EQ(control(view, "Send\u2026")->isEnabled(), step.enabled);
  }
  // Emptied, the editor shows the placeholder again and the buttons wait.
  editor(view)->clear();
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_FALSE(control(view, "Send\u2026")->isEnabled());
  QTest::keyClick(view, Qt::Key_Return);
  view->send();
  EXPECT_EQ(mail_.opened(), "");
  EXPECT_TRUE(view->isVisible());
}

// With the switch off the mail is the trimmed message alone (inner line
// breaks kept), even though the version, build, system and a last run were
// there to tell; the sheet closes once the handler took the draft.
TEST_F(FeedbackViewTest, WithoutDiagnosticsTheMailIsTheTrimmedMessageAlone) {
  run("1767225500.json", R"({"status":"ok","started_at":1767225000,"finished_at":1767225510})");
  writeFile(dir_ / "state/usage.jsonl", "{\"ts\":1767225000,\"status\":\"ok\"}\n");
  QPointer<FeedbackView> view = open();
  QSignalSpy finished(view.data(), &QDialog::finished);
  type(view, QStringLiteral("  \n\nThe export\n  stopped halfway  \n\n"));
  QTest::mouseClick(control(view, "Send\u2026"), Qt::LeftButton);
  EXPECT_EQ(mail_.opened(),
            "1:mailto:help@klovi.test?subject=Klovi%20feedback&body=The%20export%0D%0A%20%20stopped"
            "%20halfway\n");
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }));
}

// With the switch on, the block follows the message below "---": version,
// build, system, and the newest run record's outcome and age, read at the
// moment of Copy or Send. The copy and the mail carry the same body.
TEST_F(FeedbackViewTest, WithDiagnosticsTheBlockTellsTheNewestRunAtTheMomentOfSending) {
  const std::string head =
      "To: help@klovi.test\nSubject: Klovi feedback\n\nSummaries come out empty\n\n---\n"
      "Diagnostics (you chose to include these):\n- App: 0.1.0\n- Build: 4f2c9a1b7d3e\n"
      "- Linux: Debian GNU/Linux 12 (bookworm)";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> runs;
    std::string tail;
  } cases[] = {
      {"no run records", {}, ""},
      {"finished 90 s ago",
       {{"a.json", R"({"status":"ok","started_at":1767225000,"finished_at":1767225510})"}},
       "\n- Last recording: completed OK (1 min ago)"},
      {"a failure two days ago",
       {{"a.json", R"({"status":"failed","started_at":1767052800})"}},
       "\n- Last recording: failed (2 days ago)"},
      {"the newest still running",
       {{"a.json", R"({"status":"ok","finished_at":1767225000})"},
        {"b.json", R"({"status":"running","started_at":1767225500})"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "state/runs");
    fs::create_directories(dir_ / "state/runs");
    for (const auto& [name, json] : c.runs) run(name, json);
    QPointer<FeedbackView> view = open();
    type(view, QStringLiteral("\n Summaries come out empty \n"));
    switchDiagnostics(view);
    QTest::mouseClick(control(view, "Copy to clipboard"), Qt::LeftButton);
    EXPECT_EQ(copied(), head + c.tail);
    EXPECT_TRUE(view->isVisible());
    if (c.runs.size() == 1) grab(view, "feedback_diagnostics.png");
    const std::string before = mail_.opened();
    QTest::mouseClick(control(view, "Send\u2026"), Qt::LeftButton);
    const std::string line = mail_.opened().substr(before.size());
    EXPECT_EQ(mailBody(line.substr(0, line.size() - 1)),
              copied().substr(copied().find("\n\n") + 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }));
  }
  // The run folder is read when Copy is pressed, not when the sheet opened.
  FeedbackView* view = open();
  type(view, QStringLiteral("later"));
  switchDiagnostics(view);
  run("c.json", R"({"status":"ok","finished_at":1767225600})");
  view->copyToClipboard();
  EXPECT_TRUE(copied().ends_with("- Last recording: completed OK (just now)")) << copied();
  view->reject();
}

// A handler that fails or is missing leaves the form open with its text
// and the red line naming the address; Copy still works, and a later Send
// that gets through closes the form.
TEST_F(FeedbackViewTest, WhenTheMailAppCannotOpenTheFormStaysWithTheLineThatNamesTheAddress) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no xdg-open" : "xdg-open ends with 3");
    if (missing) {
      mail_.remove();
    } else {
      mail_.endWith(3);
    }
    QPointer<FeedbackView> view = open();
    const QString line = QStringLiteral(
        "Couldn't open your mail app. Use \u201cCopy to clipboard\u201d and email "
        "help@klovi.test directly.");
    ASSERT_NE(control(view, line.toUtf8().constData()), nullptr);
    EXPECT_FALSE(control(view, line.toUtf8().constData())->isVisible());
    type(view, QStringLiteral("It crashed"));
    QTest::mouseClick(control(view, "Send\u2026"), Qt::LeftButton);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->openFailed());
    QWidget* shown = control(view, line.toUtf8().constData());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(editor(view)->toPlainText(), QStringLiteral("It crashed"));
    if (!missing) grab(view, "feedback_open_failed.png");
    QTest::mouseClick(control(view, "Copy to clipboard"), Qt::LeftButton);
    EXPECT_EQ(copied(), "To: help@klovi.test\nSubject: Klovi feedback\n\nIt crashed");
    EXPECT_TRUE(view->openFailed());
    mail_.endWith(0);
    QTest::mouseClick(control(view, "Send\u2026"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }));
  }
}

TEST_F(FeedbackViewTest, EveryControlIsReachedWithTab) {
  FeedbackView* view = open();
  type(view, QStringLiteral("x"));
  QSet<QString> reached;
  for (int i = 0; i < 12; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    reached.insert(focus->accessibleName());
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  for (const char* name : {"Feedback message", "Include diagnostics", "Info", "Copy to clipboard",
                           "Cancel", "Send\u2026"}) {
    EXPECT_TRUE(reached.contains(QString::fromUtf8(name))) << name;
  }
  // Return presses Send….
  control(view, "Send\u2026")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(mail_.opened(), "1:mailto:help@klovi.test?subject=Klovi%20feedback&body=x\n");
}

// Return goes to the button that has the keyboard: Copy copies and the
// sheet stays, Cancel closes it, Info opens its hint; none sends.
TEST_F(FeedbackViewTest, ReturnPressesTheFocusedButtonNotSend) {
  const struct {
    const char* button;
    bool staysOpen;
    std::string clipboard;
  } cases[] = {
      {"Copy to clipboard", true, "To: help@klovi.test\nSubject: Klovi feedback\n\nIt crashed"},
      {"Cancel", false, ""},
      {"Info", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    QGuiApplication::clipboard()->clear();
    FeedbackView* view = open();
    type(view, QStringLiteral("It crashed"));
    control(view, c.button)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(view->isVisible(), c.staysOpen);
    EXPECT_EQ(copied(), c.clipboard);
    EXPECT_EQ(mail_.opened(), "");
    if (auto* hint = qobject_cast<kit::InfoHint*>(control(view, c.button))) {
      EXPECT_NE(hint->panel(), nullptr);
    }
    delete view;
  }
}

// A build without a support address leaves no gap where the address would
// stand, in the failure line and in the copied mail.
TEST(FeedbackTextsTest, WithoutASupportAddressNothingNamesAnEmptyOne) {
  EXPECT_EQ(FeedbackView::openFailedText(""),
            QStringLiteral("Couldn't open your mail app. Use \u201cCopy to clipboard\u201d and "
                           "email it directly."));
  EXPECT_EQ(FeedbackView::openFailedText("help@example.org"),
            QStringLiteral("Couldn't open your mail app. Use \u201cCopy to clipboard\u201d and "
                           "email help@example.org directly."));
  const auto bare = klovi::app::FeedbackComposer::build("", "Hello", false, {});
  EXPECT_EQ(FeedbackView::clipboardText(bare).rfind("Subject: ", 0), 0u)
      << FeedbackView::clipboardText(bare);
  const auto addressed =
      klovi::app::FeedbackComposer::build("help@example.org", "Hello", false, {});
  EXPECT_EQ(FeedbackView::clipboardText(addressed).rfind("To: help@example.org\nSubject: ", 0), 0u);
}

TEST(SystemVersionTest, PrettyNameIsReadAsTheShellWouldAndFallsBack) {
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'",
       "Fedora Linux 40 (Workstation Edition)"},
      {"PRETTY_NAME=Arch", "Arch"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$5\"\n", "Say \"hi\" $5"},
      {"# PRETTY_NAME=\"commented\"\nID=x\n", std::nullopt},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
      {"PRETTY_NAME=\"old\"\nPRETTY_NAME=\"new\"\n", "new"},
  };
  for (const auto& c : cases) EXPECT_EQ(prettyName(c.text), c.name) << c.text;

  klovi::testing::TempDir root;
  fs::create_directories(root / "etc");
  fs::create_directories(root / "usr/lib");
  auto& files = platform::FileSystem::posix();
  EXPECT_EQ(systemVersion(files, root.path()), "Linux");
  writeFile(root / "usr/lib/os-release", "PRETTY_NAME=\"Vendor 1\"\n");
  EXPECT_EQ(systemVersion(files, root.path()), "Vendor 1");
  writeFile(root / "etc/os-release", "PRETTY_NAME=\"Admin 2\"\n");
  EXPECT_EQ(systemVersion(files, root.path()), "Admin 2");
  // As most systems keep it: /etc/os-release a link to the vendor's file.
  fs::remove(root / "etc/os-release");
  fs::create_symlink("../usr/lib/os-release", root / "etc/os-release");
  EXPECT_EQ(systemVersion(files, root.path()), "Vendor 1");
}

// The application's sheet: opened by the model, Escape closes it without
// sending and clears the sheet; reopened it starts empty with the switch
// off; its Send… goes through the model's desktop opener.
TEST(FeedbackSheetTest, TheApplicationsSheetStartsAfreshAndSendsThroughTheDesktopOpener) {
  app::testing::ShellHome home;
  MailHandler mail(home.path("mail"));
  auto seams = home.seams();
  seams.openLink = [&mail](const std::string& url) { return mail.open(url); };
  app::AppModel model(seams);
  app::MainWindow window(model);
  gui::testing::showAndExpose(&window);
  const auto sheet = [&] { return qobject_cast<FeedbackView*>(window.sheet()); };

  model.setActiveSheet(app::AppModel::ActiveSheet::feedback);
  ASSERT_NE(sheet(), nullptr);
  (void)QTest::qWaitForWindowExposed(sheet());
  QTest::keyClicks(sheet()->findChild<QPlainTextEdit*>(), QStringLiteral("draft"));
  sheet()->findChild<kit::SwitchButton*>()->click();
  QTest::keyClick(sheet(), Qt::Key_Escape);
  EXPECT_EQ(model.activeSheet(), std::nullopt);
  EXPECT_EQ(mail.opened(), "");

  model.setActiveSheet(app::AppModel::ActiveSheet::feedback);
  ASSERT_NE(sheet(), nullptr);
  EXPECT_EQ(sheet()->findChild<QPlainTextEdit*>()->toPlainText(), QString());
  EXPECT_FALSE(sheet()->findChild<kit::SwitchButton*>()->isChecked());
  EXPECT_FALSE(sheet()->openFailed());
  QTest::keyClicks(sheet()->findChild<QPlainTextEdit*>(), QStringLiteral("hello"));
  sheet()->findChild<kit::SwitchButton*>()->click();
  const auto draft = sheet()->draft();
  EXPECT_TRUE(draft.body.starts_with("hello\n\n---\nDiagnostics (you chose to include these):\n"))
      << draft.body;
  EXPECT_NE(draft.body.find("\n- Linux: " + systemVersion(platform::FileSystem::posix())),
            std::string::npos);
  sheet()->send();
  EXPECT_EQ(model.activeSheet(), std::nullopt);
  EXPECT_TRUE(mail.opened().starts_with("1:mailto:")) << mail.opened();
  EXPECT_NE(mail.opened().find("?subject=Klovi%20feedback&body=hello%0D%0A"), std::string::npos)
      << mail.opened();
}

}  // namespace
}  // namespace klovi::gui::general
