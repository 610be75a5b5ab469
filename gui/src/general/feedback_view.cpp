/*
 * Lets the user write feedback and send it through the mail app or copy it to the clipboard. Each
 * edit runs sync(), which decides whether the placeholder shows and the two buttons work. Sending
 * and copying both go through draft(), which gathers the message, the switch and the diagnostics
 * anew on each call, so both routes carry the same content. A mail app that fails to open leaves
 * the sheet up with an error line pointing to the copy button.
 */
#include "klovi/gui/general/feedback_view.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "kit/text_label.h"
#include "klovi/app/env/app_bundle_info.h"
#include "klovi/gui/general/system_version.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/return_key.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi_build_id.h"

#ifndef KLOVI_SUPPORT_ADDRESS
#define KLOVI_SUPPORT_ADDRESS ""
#endif

namespace klovi::gui::general {
namespace {

using klovi::app::FeedbackComposer;

QColor systemRed() { return QColor(0xff, 0x3b, 0x30); }

// The accessible name is a copy made now, so a later setText on the label would leave the old
// words for screen readers.
QLabel* textLine(const QString& text, double scale, QWidget* parent) {
  QLabel* label = kit::textLabel(text, scale, parent);
  label->setAccessibleName(text);
  return label;
}

// Spaces and line breaks alone count as no message.
bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// The editor's rounded border (radius 6, a 1-point line in the secondary
// colour at 35 %), with the editor inset 6 inside it.
class EditorFrame : public QWidget {
 public:
  explicit EditorFrame(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor line = kit::Brand::secondary(palette());
    line.setAlphaF(0.35);
    p.setPen(QPen(line, 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
};

// The placeholder over the empty editor: painted text only, so clicks go
// through to the editor and screen readers find nothing of it.
class Placeholder : public QWidget {
 public:
  Placeholder(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The placeholder is in no layout, so it has to give itself the size of its text; left alone
    // it would keep a default size unrelated to the words.
    resize(sizeHint());
  }
  QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(kit::Brand::secondary(palette()));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, text_);
  }

 private:
  QString text_;
};

}  // namespace

FeedbackView::FeedbackView(Parts parts, kit::UiClock& uiClock, QWidget* parent)
    : QDialog(parent), parts_(std::move(parts)) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Feedback"));
  setAccessibleName(QStringLiteral("Feedback"));
  setFixedWidth(520);
  setMinimumHeight(440);
  auto* hints = new kit::InfoHintPresenter(uiClock, this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  QLabel* title = textLine(QString::fromUtf8(kTitle), 1.35, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(title);
  QLabel* subtitle = textLine(QString::fromUtf8(kSubtitle), 0.95, this);
  subtitle->setForegroundRole(QPalette::PlaceholderText);
  header->addWidget(subtitle);
  column->addLayout(header);

  auto* frame = new EditorFrame(this);
  frame->setMinimumHeight(140);
  auto* inset = new QVBoxLayout(frame);
  inset->setContentsMargins(6, 6, 6, 6);
  editor_ = new QPlainTextEdit(frame);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setAccessibleName(QStringLiteral("Feedback message"));
  // Tab leaves the editor, so the controls after it stay in keyboard reach.
  editor_->setTabChangesFocus(true);
  // A see-through viewport lets the sheet's own background show inside the painted border.
  editor_->viewport()->setAutoFillBackground(false);
  editor_->document()->setDocumentMargin(1);
  inset->addWidget(editor_);
  placeholder_ = new Placeholder(QString::fromUtf8(kPlaceholder), frame);
  placeholder_->setObjectName(QStringLiteral("placeholder"));
  // The position is in the frame's coordinates, not the editor's. From the top it is the layout's
  // inset of 6 plus the document margin of 1, which gives 7, level with the first line. A change
  // to either margin needs a change here.
  placeholder_->move(11, 7);
  placeholder_->raise();
  column->addWidget(frame, 1);

  auto* diagnostics = new QHBoxLayout;
  diagnostics->setSpacing(6);
  include_ = new kit::SwitchButton(QString::fromUtf8(kInclude), this);
  include_->setSwitchSize(kit::SwitchButton::Size::Small);
  include_->setAccessibleName(QString::fromUtf8(kInclude));
  diagnostics->addWidget(include_);
  diagnostics->addWidget(new kit::InfoHint(QString::fromUtf8(kIncludeHint), *hints, this));
  diagnostics->addStretch(1);
  column->addLayout(diagnostics);

  errorLine_ = new QWidget(this);
  auto* errorRow = new QHBoxLayout(errorLine_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorRow->setSpacing(6);
  auto* mark = new QLabel(errorLine_);
  mark->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(14, 14));
  errorRow->addWidget(mark, 0, Qt::AlignTop);
  // The text is made once from the recipient, which does not change while the sheet is open;
  // send() only has to make the line visible.
  QLabel* error = textLine(openFailedText(parts_.recipient), 0.85, errorLine_);
  QPalette red = error->palette();
  red.setColor(QPalette::WindowText, systemRed());
  error->setPalette(red);
  errorRow->addWidget(error, 1);
  errorLine_->setVisible(false);
  column->addWidget(errorLine_);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  copy_ = new QPushButton(QString::fromUtf8(kCopy), this);
  copy_->setAccessibleName(copy_->text());
  copy_->setToolTip(QString::fromUtf8(kCopyTip));
  buttons->addWidget(copy_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAccessibleName(cancel->text());
  buttons->addWidget(cancel, 0, Qt::AlignVCenter);
  auto* send = new kit::PrimaryButton(QStringLiteral("Send\u2026"), this);
  send->setAccessibleName(send->text());
  send->setDefault(true);
  send_ = send;
  buttons->addWidget(send_, 0, Qt::AlignVCenter);
  column->addLayout(buttons);
  // Return on the diagnostics' info button opens its hint, not the mail.
  kit::returnPressesFocusedButton(*this);

  connect(editor_, &QPlainTextEdit::textChanged, this, &FeedbackView::sync);
  connect(copy_, &QPushButton::clicked, this, &FeedbackView::copyToClipboard);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(send_, &QPushButton::clicked, this, &FeedbackView::send);
  setTabOrder(editor_, include_);
  // No edit has happened yet, so textChanged has not fired; this first call shows the placeholder
  // and disables Copy and Send. It has to come after both buttons, the editor and the placeholder
  // exist, as sync() uses them all.
  sync();
  editor_->setFocus();
}

FeedbackView::Parts FeedbackView::ofThisBuild(platform::Services& sys,
                                              std::optional<std::string> stateDir,
                                              platform::Clipboard& clipboard,
                                              std::function<bool(const std::string&)> openMail) {
  const std::string version = klovi::app::AppBundleInfo::clientVersion();
  const std::string_view build = KLOVI_BUILD_ID;
  return Parts{.recipient = KLOVI_SUPPORT_ADDRESS,
               // clientVersion names a build given no version "dev".
               .appVersion = version == "dev" ? std::nullopt : std::optional(version),
               .buildID = build.empty() ? std::nullopt : std::optional(std::string(build)),
               .osVersion = systemVersion(sys.fs),
               .stateDir = std::move(stateDir),
               .fs = sys.fs,
               .clock = sys.clock,
               .clipboard = clipboard,
               .openMail = std::move(openMail)};
}

void FeedbackView::sync() {
  const QString text = editor_->toPlainText();
  // The placeholder goes by empty text and the buttons by blank text. After three spaces the
  // placeholder is gone, since it would overlap the cursor's line, yet Copy and Send stay
  // disabled.
  placeholder_->setVisible(text.isEmpty());
  const bool ready = !blank(text);
  copy_->setEnabled(ready);
  send_->setEnabled(ready);
}

// The version, build id and system version are filled in whatever the switch says; draft() passes
// the switch on separately. The recent run is looked up only with the switch on and a state
// directory known, so otherwise that directory is not read for it. The lookup uses the time of the
// call, not the time the sheet opened.
FeedbackComposer::Diagnostics FeedbackView::currentDiagnostics() const {
  FeedbackComposer::Diagnostics d{parts_.appVersion, parts_.buildID, parts_.osVersion,
                                  std::nullopt};
  if (include_->isChecked() && parts_.stateDir) {
    d.recentRun =
        FeedbackComposer::recentRunStatus(parts_.fs, *parts_.stateDir, parts_.clock.now());
  }
  return d;
}

FeedbackComposer::Draft FeedbackView::draft() const {
  return FeedbackComposer::build(parts_.recipient, editor_->toPlainText().toStdString(),
                                 include_->isChecked(), currentDiagnostics());
}

// Lays the draft out as text to paste into a mail: the To line if there is a recipient, the
// subject, an empty line, then the body. For the subject "Hello" and the body "Hi" without a
// recipient it gives "Subject: Hello", an empty line and "Hi".
std::string FeedbackView::clipboardText(const FeedbackComposer::Draft& draft) {
  // A build with no support address names no recipient: the user writes it.
  const std::string to = draft.recipient.empty() ? "" : "To: " + draft.recipient + "\n";
  return to + "Subject: " + draft.subject + "\n\n" + draft.body;
}

// Without a recipient the sentence ends "and email it directly", so it still reads as a whole.
QString FeedbackView::openFailedText(const std::string& recipient) {
  return QStringLiteral(
             "Couldn't open your mail app. Use \u201cCopy to clipboard\u201d and email ") +
         (recipient.empty() ? QStringLiteral("it") : QString::fromStdString(recipient)) +
         QStringLiteral(" directly.");
}

void FeedbackView::send() {
  // The disabled button already stops a blank message, but this also holds for a call that does
  // not come from the button.
  if (blank(editor_->toPlainText())) return;
  const auto mail = draft();
  // Three things count as the same failure: a draft without a mailto URL, no openMail callback,
  // and a callback that returns false. Only a true result closes the sheet.
  if (mail.mailtoURL && parts_.openMail && parts_.openMail(*mail.mailtoURL)) {
    accept();
    return;
  }
  // The sheet and its text stay, so the user can copy the message or try again. The error line is
  // not hidden by later edits.
  openFailed_ = true;
  errorLine_->setVisible(true);
}

// Copies the whole draft and not just the typed words, and leaves the sheet open, since the user
// still has to paste it into a mail.
void FeedbackView::copyToClipboard() {
  if (blank(editor_->toPlainText())) return;
  parts_.clipboard.setText(clipboardText(draft()));
}

}  // namespace klovi::gui::general
