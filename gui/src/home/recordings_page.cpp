/*
 * Shows the recordings page: an outbox section that takes up room only when it is not hidden, then
 * a short list of recent recordings and a button to the full history. The history model's
 * rowsChanged signal and the page's own showing both lead to rebuildRows, which keeps the widgets
 * of entries that are still listed. The notes folder and retention days given to the rows are read
 * from the settings when the page is shown. The shown_ flag keeps a repeated show or hide event
 * from being reported twice. The outbox section depends on outbox_, so the destructor removes it
 * first.
 */
#include "klovi/gui/home/recordings_page.h"

#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/notes_drain/notion_drain_access.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/home/awaiting_delivery_section.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;

// Sized relative to the label's own font, so 10 points become 11. This needs a font sized in
// points, since pointSizeF() is -1 for one sized in pixels.
QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.1);
  label->setFont(font);
  return label;
}

}  // namespace

history::RecordingsHistoryModel::Shared historyShared(app::AppModel& model) {
  // The initialisers are positional, so their order must match the fields of the struct.
  history::RecordingsHistoryModel::Shared shared{
      model.services(),      model.refusals(),
      model.defaults(),      model.resummarizeGuard(),
      model.splitRegistry(), core::KeptQuickNoteAudio::captureRoot(model.services().env)};
  shared.processes = &model.processes();
  return shared;
}

// The callbacks hold `model` by reference, so it must outlive every row that is given this host.
history::HistoryRowHost recordingsRowHost(app::AppModel& model) {
  return history::HistoryRowHost{
      .openUrl =
          [&model](const QUrl& url) {
            // Without a link opener the result is false, so the caller can tell that nothing was
            // opened.
            const auto& open = model.linkOpener();
            return open && open(url.toString(QUrl::FullyEncoded).toStdString());
          },
      .showInFileManager =
          [&model](const std::string& path) {
            // A reveal callback gets the file's own path. The fallback can only open the folder,
            // so /a/b.wav becomes /a; with neither callback, nothing happens.
            if (const auto& reveal = model.showInFileManager()) {
              reveal(path);
              return;
            }
            // The folder holding it, through the desktop's opener.
            if (const auto& open = model.linkOpener()) {
              (void)open(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
            }
          },
      .importKept = [&model](const std::string& path) { return model.importKeptRecording(path); },
      .isImportingKept =
          [&model](const std::string& path) { return model.isImportingKeptAudio(path); },
  };
}

RecordingsPage::RecordingsPage(app::AppModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("recordings"));
  setAccessibleName(QStringLiteral("Recordings"));
  const auto& stack = *model_.stack();
  // Uses callbacks.notesRetry before makeOutbox is handed the callbacks by move.
  history_ = std::make_unique<history::RecordingsHistoryModel>(
      stack.env, *stack.history, stack.recordingsActivity.get(), callbacks.notesRetry,
      historyShared(model_));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  awaitingSlot_ = new QWidget(this);
  awaitingSlot_->setObjectName(QStringLiteral("awaitingDeliverySlot"));
  auto* slotLayout = new QVBoxLayout(awaitingSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(awaitingSlot_);
  // Empty, it takes no room (nor the spacing below it).
  awaitingSlot_->hide();
  // Needs awaitingSlot_ and its layout in place, and may show the slot again.
  makeOutbox(std::move(callbacks));

  column->addWidget(heading(QStringLiteral("Recent recordings"), this));
  auto* rows = new QWidget(this);
  rows->setObjectName(QStringLiteral("recentRecordings"));
  list_ = new QVBoxLayout(rows);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(4);
  column->addWidget(rows);
  empty_ = new QLabel(QStringLiteral("Recordings you make or import appear here."), this);
  empty_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(empty_);

  auto* seeAll = new QPushButton(QStringLiteral("See all recordings\u2026"), this);
  seeAll->setAccessibleName(seeAll->text());
  seeAll->setToolTip(QStringLiteral("Open the full recordings history."));
  connect(seeAll, &QPushButton::clicked, this,
          [this] { model_.setActiveSheet(app::AppModel::ActiveSheet::history); });
  auto* buttonRow = new QHBoxLayout();
  buttonRow->addWidget(seeAll);
  buttonRow->addStretch(1);
  column->addLayout(buttonRow);
  column->addStretch(1);

  // rebuildRows uses list_ and empty_, so both the connection and the first fill come after those
  // are made.
  connect(history_.get(), &history::RecordingsHistoryModel::rowsChanged, this,
          &RecordingsPage::rebuildRows);
  rebuildRows();
}

RecordingsPage::~RecordingsPage() {
  // The section follows the outbox model, which goes before the children.
  awaiting_ = nullptr;
  // With awaiting_ already null, eventFilter ignores whatever the section sends while it is
  // deleted here.
  setAwaitingDelivery(nullptr);
  // A page destroyed while shown must report this itself: once this destructor has run, a hide
  // event can no longer reach the override below.
  if (shown_) {
    if (auto* activity = model_.stack()->recordingsActivity.get())
      activity->recordingsDisappeared();
  }
}

void RecordingsPage::makeOutbox(Callbacks callbacks) {
  const auto& stack = *model_.stack();
  platform::Services& sys = model_.services();
  auto client =
      std::make_shared<core::DeliveryClient>(stack.env.cliBin(), sys.fs, sys.env, sys.clock);
  // Reroutes to Notion reach it through the drain's own access (the live
  // connection of the user defaults' workspace).
  reroute_ = std::make_shared<core::DeliveryReroute>(
      stack.env, sys.env.variables(), sys, model_.refusals(),
      core::NotionDrainAccess::live(sys.fs, core::UserDefaults::defaultPath(stack.env.home),
                                    sys.clock));
  // The remaining callbacks are moved out, so `callbacks` is spent after this. The reroute lambda
  // holds its own shared_ptr, which keeps the object alive as long as the callback, whatever
  // happens to reroute_.
  core::OutboxModel::Collaborators with{
      .actions = std::make_shared<core::HistoryActions>(stack.env, sys, model_.refusals(), client),
      .notesRetry = std::move(callbacks.notesRetry),
      .notionReconnect = std::move(callbacks.reconnectNotion),
      .openNotesAccess = std::move(callbacks.openNotesAccess),
      .reroute = [reroute = reroute_](const std::string& artifact, const std::string& receipt,
                                      const std::string& from, const std::string& to) {
        return reroute->reroute(artifact, receipt, from, to);
      }};
  // The application's one outbox store, which reads while the walkthrough
  // is completed (as it is whenever this page shows).
  outbox_ = std::make_unique<core::OutboxModel>(stack.env, *stack.outbox, sys.fs, std::move(with));
  // It shows and hides itself as the outbox has rows; its place follows,
  // so an empty outbox takes no room.
  awaiting_ = new AwaitingDeliverySection(*outbox_, awaitingSlot_);
  setAwaitingDelivery(awaiting_);
  awaiting_->installEventFilter(this);
  // setAwaitingDelivery has just shown the slot, so this sets it to the section's real state.
  // isHidden() is the section's own flag; isVisible() would also be false merely because the page
  // is not on screen yet.
  awaitingSlot_->setVisible(!awaiting_->isHidden());
}

bool RecordingsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == awaiting_ && awaiting_ != nullptr) {
    // These two events tell of the section's own state. Plain Show and Hide also arrive when an
    // ancestor changes, and would hide the slot along with the page.
    if (event->type() == QEvent::ShowToParent) awaitingSlot_->show();
    if (event->type() == QEvent::HideToParent) awaitingSlot_->hide();
  }
  return QWidget::eventFilter(watched, event);
}

// Takes ownership of `section` and deletes what the slot held before, so it must not be given the
// section already laid out there. Null leaves the slot empty and hidden.
void RecordingsPage::setAwaitingDelivery(QWidget* section) {
  auto* layout = awaitingSlot_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    // takeAt hands over the layout item but not its widget, so each is deleted separately.
    delete item->widget();
    delete item;
  }
  awaitingSlot_->setVisible(section != nullptr);
  if (section == nullptr) return;
  section->setParent(awaitingSlot_);
  layout->addWidget(section);
}

void RecordingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  platform::Services sys = model_.services();
  core::SettingsModel settings(sys, model_.refusals());
  const core::KloviSettings loaded = settings.load(history_->env().configEnvPath);
  // An empty folder setting becomes nullopt, so the rows never get an empty path.
  vault_ = loaded.notesDir.empty() ? std::nullopt : std::optional<std::string>(loaded.notesDir);
  retentionDays_ = static_cast<int>(loaded.audioRetentionDays);
  history_->screenAppeared();
  if (auto* activity = model_.stack()->recordingsActivity.get()) activity->recordingsAppeared();
  // Needed even when the entries are unchanged, since the rows get the newly read vault_ and
  // retentionDays_ through setEntry.
  rebuildRows();
}

void RecordingsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!shown_) return;
  shown_ = false;
  history_->screenDisappeared();
  if (auto* activity = model_.stack()->recordingsActivity.get()) activity->recordingsDisappeared();
}

// Say the rows are A, B, C and the entries become D, A, C. D gets a new widget, A and C move to
// `kept` and leave null behind in rows_, and B, the only one not claimed, is removed. The layout
// is then filled again as D, A, C.
void RecordingsPage::rebuildRows() {
  // A row whose entry is still among the recent ones stays, rebuilt only
  // when its entry changed: a menu open on it survives the change.
  std::vector<history::HistoryRowView*> kept;
  const auto& entries = history_->rows();
  const std::size_t count = std::min<std::size_t>(entries.size(), kRecentRows);
  const history::HistoryRowHost host = recordingsRowHost(model_);
  for (std::size_t i = 0; i < count; ++i) {
    // Null marks a row that an earlier entry has claimed, so it must be tested before entry() is
    // called.
    const auto same = std::find_if(rows_.begin(), rows_.end(), [&](history::HistoryRowView* row) {
      return row != nullptr && row->entry().id() == entries[i].id();
    });
    if (same != rows_.end()) {
      (*same)->setEntry(entries[i], vault_, retentionDays_);
      kept.push_back(*same);
      *same = nullptr;
    } else {
      kept.push_back(
          new history::HistoryRowView(entries[i], *history_, vault_, retentionDays_, host));
    }
  }
  // A click inside a row that left may be what got here: it goes once that
  // click is over.
  for (auto* row : rows_) {
    if (row == nullptr) continue;
    list_->removeWidget(row);
    // deleteLater leaves the widget alive until control is back in the event loop, so it is hidden
    // at once.
    row->hide();
    row->deleteLater();
  }
  // Laid out again in the entries' order; the widgets stay as they are.
  for (auto* row : kept) list_->removeWidget(row);
  rows_ = std::move(kept);
  for (auto* row : rows_) {
    // Adding a new row to the layout gives it its parent. It has to precede show(), because a
    // widget without a parent would open as its own window.
    list_->addWidget(row);
    row->show();
  }
  empty_->setVisible(count == 0);
}

}  // namespace klovi::gui::home
