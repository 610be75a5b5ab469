/*
 * A window-modal sheet that shows the end of the transcription log, narrowed to one subject if
 * there is one. The first show starts load, which reads on a pool thread and hands the excerpt
 * back to the GUI thread, where present fills the body, the caveat and the Copy button. A shared
 * Reading flag lets a newer read or the closing sheet discard a result still on its way. The
 * outside world is reached through the seams: file system, clipboard, clock, open and reveal. The
 * host makes a plain notice instead when the state directory or file system is not there.
 */
#include "klovi/gui/history/transcribe_log_sheet.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QThreadPool>
#include <QVBoxLayout>
#include <atomic>

#include "kit/elided_label.h"
#include "kit/text_label.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::history {
namespace {

using klovi::app::TranscribeLogExcerpt;
using klovi::app::TranscribeLogReader;

QString q(const std::string& text) { return QString::fromStdString(text); }

// These are positions in body_, so they must follow the order in which the constructor adds the
// pages.
enum Page { kLoading = 0, kMessage = 1, kLines = 2 };

constexpr double kCopiedSeconds = 1.5;
// The tail the sheet asks for, in MiB, as its caveat names it.
constexpr int kTailMiB = 8;

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

kit::ElidedLabel* headerLine(const QString& text, const QFont& font, QWidget* parent) {
  // Cutting out the middle keeps both ends of a long path or key readable.
  auto* label = new kit::ElidedLabel(text, Qt::ElideMiddle, parent);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// The read in flight: dropped when the sheet went before it ended.
struct TranscribeLogSheet::Reading {
  // Atomic because the GUI thread sets it while the pool thread reads it. Both sides hold it
  // through a shared pointer, so it outlives the sheet if the read takes longer.
  std::atomic<bool> dropped{false};
};

// Builds the footer's note from up to three sentences, or returns nothing when the excerpt needs
// no explanation. A filtered excerpt with 12 omitted lines and dropped bytes gives "12 older
// matching lines not shown. Only the last 8 MB of the log was searched. Click Open full log to see
// the rest."
std::optional<std::string> TranscribeLogSheet::caveat(const TranscribeLogExcerpt& excerpt) {
  // Without a log the body says so itself, and a note about its lines would make no sense.
  if (!excerpt.logExists) return std::nullopt;
  std::vector<std::string> sentences;
  if (!excerpt.filtered && !excerpt.isEmpty()) {
    sentences.push_back("The last " + std::to_string(excerpt.lines.size()) + " lines.");
  }
  if (excerpt.omittedLines >= 1) {
    sentences.push_back(std::to_string(excerpt.omittedLines) + " older matching lines not shown.");
  }
  if (excerpt.droppedOlderBytes) {
    // The size in this sentence comes from kTailMiB, while load passes kDefaultTailBytes to the
    // reader. A change to one has to be matched in the other.
    sentences.push_back("Only the last " + std::to_string(kTailMiB) +
                        " MB of the log was searched. Click Open full log to see the rest.");
  }
  if (sentences.empty()) return std::nullopt;
  std::string joined;
  for (const auto& sentence : sentences) joined += (joined.empty() ? "" : " ") + sentence;
  return joined;
}

// Builds the whole sheet but reads nothing: the log is first touched in showEvent. Until then the
// body stands on the loading page, the first one added.
TranscribeLogSheet::TranscribeLogSheet(std::string stateDir,
                                       std::optional<klovi::app::TranscribeLogSubject> subject,
                                       TranscribeLogSeams seams, QWidget* parent)
    : QDialog(parent),
      stateDir_(std::move(stateDir)),
      subject_(std::move(subject)),
      seams_(std::move(seams)) {
  setWindowTitle(QStringLiteral("Transcription log"));
  setAccessibleName(QStringLiteral("Transcription log"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QVBoxLayout();
  header->setContentsMargins(16, 12, 16, 10);
  header->setSpacing(2);
  QFont headline = kit::scaledFont(font(), 1.15);
  headline.setWeight(QFont::DemiBold);
  auto* title = headerLine(subject_ ? q(subject_->title) : QStringLiteral("Transcription log"),
                           headline, this);
  title->setObjectName(QStringLiteral("logTitle"));
  // Undoes the selection that headerLine turns on: keys and path are worth copying, the title is
  // plain heading.
  title->setTextInteractionFlags(Qt::NoTextInteraction);
  header->addWidget(title);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (subject_) {
    QFont keyFont = fixed;
    keyFont.setPointSizeF(font().pointSizeF() * 0.85);
    for (const auto& key : subject_->keys()) header->addWidget(headerLine(q(key), keyFont, this));
  }
  auto* path =
      headerLine(q(TranscribeLogReader::logPath(stateDir_)), kit::scaledFont(font(), 0.75), this);
  path->setObjectName(QStringLiteral("logPath"));
  path->setForegroundRole(QPalette::PlaceholderText);
  header->addWidget(path);
  column->addLayout(header);
  column->addWidget(divider(this));

  body_ = new QStackedWidget(this);
  auto* loading = new QWidget(body_);
  auto* loadingColumn = new QVBoxLayout(loading);
  auto* spinner = new QProgressBar(loading);
  // An empty range makes the bar a busy indicator without a percentage, as the length of the read
  // is not known.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(80, 10);
  spinner->setAccessibleName(QStringLiteral("Reading the log"));
  loadingColumn->addStretch(1);
  loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
  loadingColumn->addStretch(1);
  body_->addWidget(loading);
  message_ = new QLabel(body_);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setForegroundRole(QPalette::PlaceholderText);
  body_->addWidget(message_);
  lines_ = new QPlainTextEdit(body_);
  lines_->setReadOnly(true);
  lines_->setFrameShape(QFrame::NoFrame);
  lines_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  lines_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lines_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono = fixed;
  // Eleven logical pixels at every scale: a log line a little smaller than
  // the window's own text.
  mono.setPixelSize(11);
  lines_->setFont(mono);
  lines_->document()->setDocumentMargin(8);
  lines_->setAccessibleName(QStringLiteral("Log lines"));
  body_->addWidget(lines_);
  column->addWidget(body_, 1);
  column->addWidget(divider(this));

  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(16, 10, 16, 10);
  footer->setSpacing(8);
  caveat_ = new QLabel(this);
  caveat_->setWordWrap(true);
  caveat_->setFont(kit::scaledFont(font(), 0.85));
  caveat_->setForegroundRole(QPalette::PlaceholderText);
  // Room for two lines of the small font and 2 spare pixels, so that a long note cannot push the
  // footer up into the log.
  caveat_->setMaximumHeight(QFontMetrics(caveat_->font()).lineSpacing() * 2 + 2);
  caveat_->hide();
  footer->addWidget(caveat_, 1);
  // Takes the free width while the caveat is hidden, which holds the buttons at the right edge.
  footer->addStretch(0);
  copy_ = new QPushButton(QStringLiteral("Copy"), this);
  copy_->setAccessibleName(QStringLiteral("Copy"));
  copy_->setToolTip(QStringLiteral("Copy these lines for a support email."));
  // There is nothing to copy until present has an excerpt. The button for the full log does not
  // depend on the read and stays enabled.
  copy_->setEnabled(false);
  connect(copy_, &QPushButton::clicked, this, &TranscribeLogSheet::copy);
  footer->addWidget(copy_);
  open_ = new QPushButton(QStringLiteral("Open full log"), this);
  open_->setAccessibleName(QStringLiteral("Open full log"));
  open_->setToolTip(
      QStringLiteral("Open the whole transcribe.log in the app that handles .log files."));
  connect(open_, &QPushButton::clicked, this, &TranscribeLogSheet::openFullLog);
  footer->addWidget(open_);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setAccessibleName(QStringLiteral("Close"));
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  footer->addWidget(close_);
  column->addLayout(footer);

  // Sets the keyboard order to lines, Copy, Open full log, Close. The focus starts on Close.
  QWidget::setTabOrder(lines_, copy_);
  QWidget::setTabOrder(copy_, open_);
  QWidget::setTabOrder(open_, close_);
  close_->setFocus(Qt::OtherFocusReason);
}

TranscribeLogSheet::~TranscribeLogSheet() {
  // Tells a read in flight to throw its result away. The timers are cancelled because their
  // callbacks hold a bare pointer to this sheet.
  if (reading_) reading_->dropped = true;
  for (auto& reset : resets_) reset.cancel();
}

QString TranscribeLogSheet::caveatText() const {
  // Asks isHidden and not isVisible, because a child of a window that is not on screen counts as
  // not visible even when it was never hidden itself.
  return caveat_->isHidden() ? QString() : caveat_->text();
}

QString TranscribeLogSheet::bodyMessage() const {
  return body_->currentIndex() == kMessage ? message_->text() : QString();
}

void TranscribeLogSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events can come again, for instance after the sheet was hidden. The excerpt from the
  // first read is kept then.
  if (loadedOnce_) return;
  loadedOnce_ = true;
  load();
}

void TranscribeLogSheet::load() {
  // Marks an earlier read as stale before starting the next, so that an old result arriving late
  // cannot replace the new one.
  if (reading_) reading_->dropped = true;
  excerpt_.reset();
  setCopied(false);
  body_->setCurrentIndex(kLoading);
  copy_->setEnabled(false);
  caveat_->hide();
  auto reading = std::make_shared<Reading>();
  reading_ = reading;
  QPointer<TranscribeLogSheet> self(this);
  // The task gets its own copies of the directory and subject and does not use the sheet on the
  // pool thread, where it could be deleted at any moment. The guarded pointer is just carried
  // along.
  QThreadPool::globalInstance()->start(
      [reading, self, fs = seams_.fs, stateDir = stateDir_, subject = subject_] {
        auto excerpt = TranscribeLogReader::read(
            *fs, stateDir, subject, TranscribeLogReader::kDefaultTailBytes,
            TranscribeLogReader::kTailLineCount, TranscribeLogReader::kMaxLines);
        // Saves the trip to the GUI thread when nobody wants the result any more.
        if (reading->dropped) return;
        // Aimed at the application object, which does not depend on the sheet being alive. The
        // queued call moves the result to the GUI thread, where widgets may be touched.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [reading, self, excerpt = std::move(excerpt)]() mutable {
              // Checked a second time because the sheet may have closed, or started another read,
              // while the call was waiting. Sheet and check are on the same thread here, so it
              // cannot go away in between.
              if (reading->dropped || self.isNull()) return;
              self->present(std::move(excerpt));
            },
            Qt::QueuedConnection);
      });
}

// Runs on the GUI thread once a read has ended. It clears reading_, picks the message page or the
// lines page, and then sets the caveat and the Copy button to match the excerpt.
void TranscribeLogSheet::present(TranscribeLogExcerpt excerpt) {
  reading_.reset();
  excerpt_ = std::move(excerpt);
  const auto& shown = *excerpt_;
  if (!shown.logExists) {
    message_->setText(QStringLiteral("The log is missing or couldn't be opened."));
  } else if (shown.isEmpty()) {
    // An empty filtered excerpt means that no line matched, which says nothing about the log
    // itself, so the two cases are worded differently.
    message_->setText(shown.filtered ? QStringLiteral("Nothing in the log mentions this recording.")
                                     : QStringLiteral("The log is empty."));
  }
  if (!shown.logExists || shown.isEmpty()) {
    message_->setAccessibleName(message_->text());
    body_->setCurrentIndex(kMessage);
  } else {
    lines_->setPlainText(q(shown.text()));
    // Each warning line on an orange band across the whole view.
    QColor band = kit::Brand::systemOrange();
    band.setAlphaF(0.16f);
    QTextBlockFormat warning;
    warning.setBackground(band);
    int warnings = 0;
    // Pairs the first block with the first line, the second with the second and so on. This
    // depends on text() giving each line a block of its own; otherwise the bands would land on the
    // wrong lines.
    QTextBlock block = lines_->document()->begin();
    for (const auto& line : shown.lines) {
      if (!block.isValid()) break;
      if (line.isWarning) {
        QTextCursor cursor(block);
        // A block's background reaches across the full width, while a character background would
        // end with the text. Merging changes just that property of the block.
        cursor.mergeBlockFormat(warning);
        ++warnings;
      }
      block = block.next();
    }
    // The bands can't be heard, so the number of warnings is given to screen readers in words.
    lines_->setAccessibleDescription(
        QStringLiteral("%1 lines, %2 of them warnings").arg(shown.lines.size()).arg(warnings));
    body_->setCurrentIndex(kLines);
  }
  const auto text = caveat(shown);
  caveat_->setText(text ? q(*text) : QString());
  caveat_->setAccessibleName(caveat_->text());
  caveat_->setVisible(text.has_value());
  copy_->setEnabled(!shown.isEmpty());
}

// Text and accessible name change together, so a screen reader also learns that the copy was made.
// load calls this too, to clear a "Copied" left from the previous excerpt.
void TranscribeLogSheet::setCopied(bool copied) {
  copied_ = copied;
  const QString title = copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
  copy_->setText(title);
  copy_->setAccessibleName(title);
}

void TranscribeLogSheet::copy() {
  if (!excerpt_ || excerpt_->isEmpty()) return;
  // Copies the lines as shown, without the caveat. A missing clipboard is passed over, and a
  // missing clock leaves the button on "Copied" until the next load.
  if (seams_.clipboard != nullptr) seams_.clipboard->setText(excerpt_->text());
  setCopied(true);
  // Every copy has its own return to "Copy"; the first to end wins.
  if (seams_.clock != nullptr) {
    // Pressed at 0 and again at 1 second, the button reads "Copy" from 1.5 seconds on. The handles
    // are kept so that the destructor can cancel timers still running.
    resets_.push_back(seams_.clock->after(kCopiedSeconds, [this] { setCopied(false); }));
  }
}

// Falls back in steps: with no file to open it reveals the state directory, and if opening fails
// or no opener was given it reveals the log file. Each of the two callbacks may be empty and is
// tested before use.
void TranscribeLogSheet::openFullLog() {
  const auto url = TranscribeLogReader::prepareForOpen(*seams_.fs, stateDir_);
  if (!url) {
    if (seams_.reveal) seams_.reveal(stateDir_);
    return;
  }
  if (seams_.open && seams_.open(*url)) return;
  if (seams_.reveal) seams_.reveal(TranscribeLogReader::logPath(stateDir_));
}

// Returns a dialog that has not been shown. With a parent, Qt deletes it along with that parent;
// with none, the caller has to.
QDialog* TranscribeLogSheetHost::make(const std::optional<std::string>& stateDir,
                                      std::optional<klovi::app::TranscribeLogSubject> subject,
                                      TranscribeLogSeams seams, QWidget* parent) {
  // The sheet dereferences fs when it reads and when it opens the log, so this test is what allows
  // it to do so unchecked.
  if (stateDir && seams.fs != nullptr) {
    return new TranscribeLogSheet(*stateDir, std::move(subject), std::move(seams), parent);
  }
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(QStringLiteral("Transcription log"));
  dialog->setAccessibleName(QStringLiteral("Transcription log"));
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(14);
  const QString text =
      QStringLiteral("The log is unavailable. Klovi couldn't resolve its environment.");
  auto* label = new QLabel(text, dialog);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setAccessibleName(text);
  label->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(label);
  auto* close = new QPushButton(QStringLiteral("Close"), dialog);
  close->setAccessibleName(QStringLiteral("Close"));
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  column->addWidget(close, 0, Qt::AlignHCenter);
  close->setFocus(Qt::OtherFocusReason);
  return dialog;
}

}  // namespace klovi::gui::history
