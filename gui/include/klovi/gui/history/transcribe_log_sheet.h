// history::TranscribeLogSheet: the lines of the state folder's
// transcribe.log (the processing pipeline's log) that concern one
// recording or one undelivered note, or the log's last lines without a
// subject, so the user can see what went wrong, copy them for a support
// e-mail or open the whole log elsewhere. A window-modal dialog of exactly
// 640 x 440 over the main window:
//   - the subject's title ("Transcription log" without one), the keys its
//     lines were picked by, and the log's path (each one line, cut in the
//     middle, selectable);
//   - the lines (warning lines on an orange band the width of the view,
//     the count of lines and of warnings in the view's accessible
//     description), or "The log is missing or couldn't be opened.",
//     "Nothing in the log mentions this recording." (a subject with keys),
//     "The log is empty.", or a spinner while the log is read;
//   - what the excerpt leaves out (the last lines only, older matches not
//     shown, only the last 8 MB searched), "Copy" ("Copied" for 1.5 s after
//     each copy; disabled while there is nothing to copy), "Open full log"
//     and "Close" (Escape).
//
// The log is read when the sheet is first shown, on a worker thread (the
// last 8 MiB, at most 200 lines, or 2,000 that mention the subject), never
// following a link; a read that ends after the sheet went is dropped.
// "Open full log" makes the log ready to open (the state folder secured, an
// empty log made when there is none) and hands its file:// address to the
// desktop's opener; when there is no regular log to open it shows the state
// folder in the file manager, and when the opener fails the log file.
//
// history::TranscribeLogSheetHost: the sheet over the application's one
// sheet slot: the log sheet over the application's state folder, or, when
// the application could not resolve its environment, "The log is
// unavailable. Klovi couldn't resolve its environment." with "Close".
//
// Threading: main thread; the read runs on a thread of its own.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/history/transcribe_log_reader.h"
#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/clipboard.h"
#include "klovi/platform/file_system.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace klovi::gui::history {

// What the log sheet asks of the window it opens over.
struct TranscribeLogSeams {
  // Reads the log and makes it ready to open. Required.
  platform::FileSystem* fs = nullptr;
  // "Copied"'s return to "Copy"; null: it stays "Copied" until the sheet
  // closes.
  kit::UiClock* clock = nullptr;
  // Where "Copy" puts the lines; null: nothing is copied.
  platform::Clipboard* clipboard = nullptr;
  // Hands a file:// address to the desktop's opener; true when it was
  // handed over. Empty: opening fails.
  std::function<bool(const std::string& url)> open;
  // Shows a file or folder selected in the file manager. Empty: nothing.
  std::function<void(const std::string& path)> reveal;
};

class TranscribeLogSheet : public QDialog {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 440;

  // The caveat under the lines for `excerpt`, or none (TranscribeLogSheet's
  // rule: the last lines, older matches not shown, the searched tail).
  static std::optional<std::string> caveat(const klovi::app::TranscribeLogExcerpt& excerpt);

  // Requires: `seams.fs` is set; it and the clock outlive the sheet.
  TranscribeLogSheet(std::string stateDir, std::optional<klovi::app::TranscribeLogSubject> subject,
                     TranscribeLogSeams seams, QWidget* parent = nullptr);
  ~TranscribeLogSheet() override;

  // None while the log is read.
  const std::optional<klovi::app::TranscribeLogExcerpt>& excerpt() const { return excerpt_; }
  bool copied() const { return copied_; }
  QPlainTextEdit* linesView() const { return lines_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* openButton() const { return open_; }
  QPushButton* closeButton() const { return close_; }
  // The caveat shown now; empty when none.
  QString caveatText() const;
  // The message shown in place of the lines, empty while they show.
  QString bodyMessage() const;

  void copy();
  void openFullLog();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Reading;
  void load();
  void present(klovi::app::TranscribeLogExcerpt excerpt);
  void setCopied(bool copied);

  std::string stateDir_;
  std::optional<klovi::app::TranscribeLogSubject> subject_;
  TranscribeLogSeams seams_;
  std::optional<klovi::app::TranscribeLogExcerpt> excerpt_;
  bool copied_ = false;
  bool loadedOnce_ = false;
  std::shared_ptr<Reading> reading_;
  QStackedWidget* body_ = nullptr;
  QLabel* message_ = nullptr;
  QPlainTextEdit* lines_ = nullptr;
  QLabel* caveat_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* close_ = nullptr;
  std::vector<kit::UiTimer> resets_;
};

class TranscribeLogSheetHost {
 public:
  TranscribeLogSheetHost() = delete;

  // The log sheet over `stateDir`, or, without one, the unavailable
  // message whose "Close" rejects the dialog. The caller owns the dialog.
  static QDialog* make(const std::optional<std::string>& stateDir,
                       std::optional<klovi::app::TranscribeLogSubject> subject,
                       TranscribeLogSeams seams, QWidget* parent);
};

}  // namespace klovi::gui::history
