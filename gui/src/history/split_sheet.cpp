/*
 * Lets the user choose where to cut a recording and passes the chosen cuts to the history model.
 * The first show creates the editor model and connects it; each show starts a load and each hide
 * cancels it. The editor's phase picks the page in the stack, and the page with the timeline and
 * transcript is built once, when a plan is first there. Both of those views work on the same
 * editor, whose plan changes come back through followPlan() to the Split button. confirm() sends
 * the cut times on and closes the sheet.
 */
#include "klovi/gui/history/split_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kit/elided_label.h"
#include "klovi/gui/history/split_timeline.h"
#include "klovi/gui/history/split_transcript_list.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/return_key.h"

namespace klovi::gui::history {
namespace {

using Phase = klovi::app::SplitEditorModel::Phase;

// The first three values have to match the order in which the constructor adds its pages to the
// stack. The ready page joins later and is selected by its pointer.
enum Page { kLoading = 0, kUnreadable = 1, kNothing = 2, kReady = 3 };

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// The stretches above and below share the spare height equally, which keeps the item in the middle
// at its own size.
QWidget* centred(QWidget* item, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  column->addWidget(item, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return page;
}

// A page with `text` in its middle. The text takes the page's width and
// centres its lines itself: held to its own hint's width, a wrapping label
// wraps there, in the height its lines take at the page's width, and is cut.
QWidget* messagePage(const QString& text, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  auto* label = new QLabel(text, page);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setAccessibleName(text);
  label->setForegroundRole(QPalette::PlaceholderText);
  column->addStretch(1);
  column->addWidget(label);
  column->addStretch(1);
  return page;
}

}  // namespace

// Builds the frame, the three fixed pages and the footer, but no editor; that waits for
// showEvent(). history and clock are kept by reference and must outlive the sheet.
SplitSheet::SplitSheet(klovi::app::HistoryEntry entry, klovi::app::SplitTarget target,
                       const QString& title, std::optional<std::string> vault,
                       klovi::app::RecordingsHistoryModel& history, kit::UiClock& clock,
                       QWidget* parent)
    : QDialog(parent),
      entry_(std::move(entry)),
      target_(std::move(target)),
      vault_(std::move(vault)),
      history_(history),
      clock_(clock) {
  setWindowTitle(QStringLiteral("Split recording"));
  setAccessibleName(QStringLiteral("Split recording"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(kMinimumSize);
  setMaximumSize(kMaximumSize);
  resize(kIdealSize);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* heading = new kit::ElidedLabel(title, Qt::ElideMiddle, this);
  heading->setObjectName(QStringLiteral("splitTitle"));
  QFont font = heading->font();
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  heading->setContentsMargins(16, 12, 16, 10);
  column->addWidget(heading);
  column->addWidget(divider(this));

  content_ = new QStackedWidget(this);
  auto* spinner = new QProgressBar(this);
  // An empty range turns the bar into a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(80, 10);
  spinner->setAccessibleName(QStringLiteral("Loading the transcript"));
  content_->addWidget(centred(spinner, content_));
  content_->addWidget(
      messagePage(QStringLiteral("This recording's transcript couldn't be read."), content_));
  content_->addWidget(messagePage(QStringLiteral("Nothing to split in this recording."), content_));
  column->addWidget(content_, 1);
  column->addWidget(divider(this));

  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(16, 10, 16, 10);
  footer->setSpacing(8);
  // archiveBox() and followPhase() cast archive_ back without a check, so it has to stay an
  // ElidedCheckBox. It is hidden until followPhase() has a label for it.
  auto* archive = new kit::ElidedCheckBox(QString(), this);
  archive->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  archive->hide();
  archive_ = archive;
  // At its text's width, cut in the middle when the footer is short.
  footer->addWidget(archive, 0);
  footer->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAccessibleName(QStringLiteral("Cancel"));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  footer->addWidget(cancel_);
  split_ = new kit::PrimaryButton(QStringLiteral("Split into 1"), this);
  split_->setAccessibleName(split_->text());
  split_->setDefault(true);
  // Disabled and hidden until the editor reports a plan; the title set above is only a placeholder
  // that followPlan() replaces.
  split_->setEnabled(false);
  split_->hide();
  connect(split_, &QPushButton::clicked, this, &SplitSheet::confirm);
  footer->addWidget(split_);
  column->addLayout(footer);
  // Return on a boundary's "Split here" or "Remove" presses it, not "Split".
  kit::returnPressesFocusedButton(*this);
}

// Members are destroyed before QWidget deletes its children, so left to itself the ready page
// would outlive the editor it refers to.
SplitSheet::~SplitSheet() {
  // The timeline and the transcript follow the editor, which goes first.
  delete ready_;
  ready_ = nullptr;
}

QCheckBox* SplitSheet::archiveBox() const { return static_cast<QCheckBox*>(archive_); }

void SplitSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Done once: a second pass would connect the signals twice and replace an editor that the ready
  // page still refers to.
  if (!editor_) {
    editor_ =
        std::make_unique<klovi::app::SplitEditorModel>(target_, history_.actions(), history_.fs());
    connect(editor_.get(), &klovi::app::SplitEditorModel::phaseChanged, this,
            &SplitSheet::followPhase);
    connect(editor_.get(), &klovi::app::SplitEditorModel::planChanged, this,
            &SplitSheet::followPlan);
    connect(editor_.get(), &klovi::app::SplitEditorModel::archiveOriginalChanged, this, [this] {
      // Without the blocker, setChecked() would send toggled and hand the value straight back to
      // the editor.
      const QSignalBlocker quiet(archiveBox());
      archiveBox()->setChecked(editor_->archiveOriginal());
    });
    connect(archiveBox(), &QCheckBox::toggled, this,
            [this](bool on) { editor_->setArchiveOriginal(on); });
    // The editor entered its present phase before the connections were made, so the page is
    // brought into line here.
    followPhase();
  }
  // Outside the guard, because hideEvent() cancels the load and a sheet shown again has to start
  // it anew.
  editor_->load();
}

void SplitSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // A hide can come before the first show, when there is no editor yet.
  if (editor_) editor_->cancelLoad();
}

// Brings page, footer and tab order into line with the editor's phase. It may run many times, so
// each step has to bear repeating.
void SplitSheet::followPhase() {
  switch (editor_->phase()) {
    case Phase::loading:
      content_->setCurrentIndex(kLoading);
      break;
    case Phase::unreadable:
      content_->setCurrentIndex(kUnreadable);
      break;
    case Phase::nothingToSplit:
      content_->setCurrentIndex(kNothing);
      break;
    case Phase::ready:
      // SplitTimeline's constructor dereferences the plan, so the page waits until there is one.
      // Later passes reuse it, and plan changes reach the timeline through the editor's signal.
      if (ready_ == nullptr && editor_->plan()) {
        ready_ = new QWidget(content_);
        auto* column = new QVBoxLayout(ready_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        timeline_ = new SplitTimeline(*editor_, SplitTimeline::Metrics{6, 10, 30}, ready_);
        auto* inset = new QHBoxLayout();
        inset->setContentsMargins(18, 4, 18, 0);
        inset->addWidget(timeline_);
        column->addLayout(inset);
        column->addWidget(divider(ready_));
        list_ = new SplitTranscriptList(*editor_, clock_, ready_);
        // The transcript's boundaries can change after this, and each change needs the tab order
        // rebuilt.
        list_->setOnStopsChanged([this] { chainKeyboard(); });
        column->addWidget(list_, 1);
        content_->addWidget(ready_);
      }
      if (ready_ != nullptr) content_->setCurrentWidget(ready_);
      break;
  }
  const bool ready = editor_->phase() == Phase::ready && editor_->plan().has_value();
  const auto label = editor_->archiveLabel();
  // The box needs a plan, a note that can be archived and a label. The last two are dereferenced
  // below, so they must remain part of this test.
  const bool archivable = ready && target_.archivableNote() && label;
  if (archivable) {
    auto* box = static_cast<kit::ElidedCheckBox*>(archive_);
    box->setFullText(QString::fromStdString(*label));
    box->setToolTip(QString::fromStdString(*target_.archivableNote()));
    // Keeps this update from being taken for a click by the user.
    const QSignalBlocker quiet(box);
    box->setChecked(editor_->archiveOriginal());
  }
  archive_->setVisible(archivable);
  split_->setVisible(ready);
  followPlan();
  chainKeyboard();
}

// Runs on each plan change and at the end of followPhase(), so the title and the enabled state are
// right even before the first edit. The accessible name is set along with the text to keep the two
// equal.
void SplitSheet::followPlan() {
  const QString title = QString::fromStdString(editor_->splitButtonTitle());
  split_->setText(title);
  split_->setAccessibleName(title);
  split_->setEnabled(editor_->canSplit());
}

// Links neighbours pair by pair, so the whole chain is rebuilt each time. With a list and two
// boundaries the order is list, first, second, archive, Cancel, Split: six widgets and five links.
// Hidden ones may stay in it, as Tab passes over them.
void SplitSheet::chainKeyboard() {
  // Reading order: the transcript (which scrolls with the keys), its
  // boundaries, then the footer.
  std::vector<QWidget*> chain;
  if (list_ != nullptr) {
    chain.push_back(list_);
    for (QWidget* stop : list_->keyboardStops()) chain.push_back(stop);
  }
  chain.push_back(archive_);
  chain.push_back(cancel_);
  chain.push_back(split_);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
}

void SplitSheet::confirm() {
  // Checked again at the moment of use, since the slot does not rely on the button's state.
  if (!editor_ || !editor_->canSplit()) return;
  history_.split(entry_, editor_->target(), vault_, editor_->cutTimes(),
                 editor_->archiveOriginal());
  accept();
}

}  // namespace klovi::gui::history
