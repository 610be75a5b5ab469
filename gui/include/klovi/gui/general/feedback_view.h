// general::FeedbackView: the feedback sheet (520 wide, at least 440 high):
// the user writes to the makers and sends it as a mail draft through the
// desktop's mail handler (a mailto: link), or copies it to paste into a
// mail of their own. An "Include diagnostics" switch attaches the version,
// build, system version and the last recording's outcome and age; no
// audio, recording or note is ever part of it. "Copy to clipboard" and
// "Send…" wait for a message with something besides white space; Cancel
// (Escape) closes, keeping nothing; Send… (Return outside the editor and
// the other buttons) closes once the draft was handed over, else shows the
// line that points to Copy to clipboard and the support address, which
// stays until the sheet closes. Every Send… and Copy gathers the
// diagnostics afresh. A window-modal dialog that deletes itself once
// closed.
//
// Threading: main thread; the run records are read on it when Send… or
// Copy is pressed with the switch on.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/routes/feedback_composer.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/clipboard.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/services.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace klovi::gui::kit {
class SwitchButton;
}

namespace klovi::gui::general {

class FeedbackView : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Send feedback";
  static constexpr const char* kSubtitle =
      "Tell me what broke, what's confusing, or what you'd love to see.";
  static constexpr const char* kPlaceholder = "Your feedback\u2026";
  static constexpr const char* kInclude = "Include diagnostics";
  static constexpr const char* kIncludeHint =
      "Attaches your Klovi version, Linux version, and your last recording's status (OK/failed) "
      "and roughly how long ago it ran. Never your audio, recordings, or notes.";
  static constexpr const char* kCopy = "Copy to clipboard";
  static constexpr const char* kCopyTip =
      "Copy your message (and diagnostics, if included) so you can paste it into an email "
      "yourself.";

  // What the sheet stands on; the references must outlive it.
  struct Parts {
    // The support address, a setting of the build; empty when the build
    // names none (the draft then goes to no one and the mail handler asks).
    std::string recipient;
    // The build's version and commit; none reads as "dev build".
    std::optional<std::string> appVersion;
    std::optional<std::string> buildID;
    // The system's name and version ("Debian GNU/Linux 12 (bookworm)").
    std::string osVersion;
    // The state folder whose runs/ holds the run records; none without the
    // application's services (no "Last recording" line).
    std::optional<std::string> stateDir;
    platform::FileSystem& fs;
    platform::Clock& clock;
    platform::Clipboard& clipboard;
    // Hands a mailto: link to the desktop's mail handler; true when it
    // took it (an opener that ended at once with a failure did not).
    std::function<bool(const std::string& url)> openMail;
  };

  // Requires: `parent` is not null; `uiClock` outlives the sheet.
  FeedbackView(Parts parts, kit::UiClock& uiClock, QWidget* parent);
  // The parts of this build: its support address (KLOVI_SUPPORT_ADDRESS at
  // configure time, empty unless given), version and commit, the system's
  // PRETTY_NAME read through `sys`, and the given state folder, clipboard
  // and mail opener. Requires: `sys` and `clipboard` outlive the sheet.
  static Parts ofThisBuild(platform::Services& sys, std::optional<std::string> stateDir,
                           platform::Clipboard& clipboard,
                           std::function<bool(const std::string& url)> openMail);

  // The diagnostics as of now: the run records are read only while the
  // switch is on.
  klovi::app::FeedbackComposer::Diagnostics currentDiagnostics() const;
  // The draft of what the sheet holds now.
  klovi::app::FeedbackComposer::Draft draft() const;
  // "To: <recipient>\nSubject: <subject>\n\n<body>".
  static std::string clipboardText(const klovi::app::FeedbackComposer::Draft& draft);
  // The error line's text for `recipient`.
  static QString openFailedText(const std::string& recipient);

  bool openFailed() const { return openFailed_; }

  void send();
  void copyToClipboard();

 private:
  void sync();

  Parts parts_;
  QPlainTextEdit* editor_;
  QWidget* placeholder_;
  kit::SwitchButton* include_;
  QWidget* errorLine_;
  QPushButton* copy_;
  QPushButton* send_;
  bool openFailed_ = false;
};

}  // namespace klovi::gui::general
