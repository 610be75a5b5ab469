#include "klovi/gui/home/recordings_page.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "klovi/app/settings/settings_model.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;

// Where kept quick-note recordings live: the history store's rule.
std::string temporaryRoot(platform::Environment& system) {
  std::string root = system.get("TMPDIR").value_or("");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root.empty() ? "/tmp" : root;
}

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
  return history::RecordingsHistoryModel::Shared{
      model.services(),         model.refusals(),      model.defaults(),
      model.resummarizeGuard(), model.splitRegistry(), temporaryRoot(model.services().env)};
}

RecordingsPage::RecordingsPage(app::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("recordings"));
  setAccessibleName(QStringLiteral("Recordings"));
  const auto& stack = *model_.stack();
  history_ = std::make_unique<history::RecordingsHistoryModel>(
      stack.env, *stack.history, stack.recordingsActivity.get(),
      history::RecordingsHistoryModel::NotesRetry{}, historyShared(model_));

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

  connect(history_.get(), &history::RecordingsHistoryModel::rowsChanged, this,
          &RecordingsPage::rebuildRows);
  rebuildRows();
}

RecordingsPage::~RecordingsPage() {
  if (shown_) {
    if (auto* activity = model_.stack()->recordingsActivity.get())
      activity->recordingsDisappeared();
  }
}

void RecordingsPage::setAwaitingDelivery(QWidget* section) {
  auto* layout = awaitingSlot_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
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
  vault_ = loaded.notesDir.empty() ? std::nullopt : std::optional<std::string>(loaded.notesDir);
  retentionDays_ = static_cast<int>(loaded.audioRetentionDays);
  history_->screenAppeared();
  if (auto* activity = model_.stack()->recordingsActivity.get()) activity->recordingsAppeared();
  rebuildRows();
}

void RecordingsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!shown_) return;
  shown_ = false;
  history_->screenDisappeared();
  if (auto* activity = model_.stack()->recordingsActivity.get()) activity->recordingsDisappeared();
}

void RecordingsPage::rebuildRows() {
  for (auto* row : rows_) delete row;
  rows_.clear();
  const auto& entries = history_->rows();
  const std::size_t count = std::min<std::size_t>(entries.size(), kRecentRows);
  history::HistoryRowHost host{
      .openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); },
      .showInFileManager =
          [](const std::string& path) {
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
          },
      // Kept recordings are imported from the Recordings tab's own screen.
      .importKept = nullptr,
      .isImportingKept = nullptr,
  };
  for (std::size_t i = 0; i < count; ++i) {
    auto* row = new history::HistoryRowView(entries[i], *history_, vault_, retentionDays_, host);
    list_->addWidget(row);
    rows_.push_back(row);
  }
  empty_->setVisible(count == 0);
}

}  // namespace klovi::gui::home
