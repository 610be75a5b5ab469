// HistoryRowView's actions: what each menu entry and button does (open,
// reveal, copy, share, retry, re-summarize, split, delete, import a kept
// recording) and the sheets they open over the row's window.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "history/row_icon.h"
#include "klovi/app/history/history_delivery_caption.h"
#include "klovi/app/history/history_derived.h"
#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/app/history/note_open_failure.h"
#include "klovi/app/recording/stats_blurb.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/history/resummarize_sheet.h"
#include "klovi/gui/history/split_sheet.h"
#include "klovi/gui/history/transcribe_log_sheet.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/confirmation.h"
#include "klovi/gui/kit/focus_return.h"
#include "klovi/gui/kit/share_picker_anchor.h"

namespace klovi::gui::history {
namespace {

namespace Derived = klovi::app::HistoryDerived;
namespace Kept = klovi::app::KeptQuickNoteAudio;
using Action = klovi::app::HistoryRowAction;
using library::HistoryRunStatus;
using library::HistorySummaryStatus;

// The size is passed along because a string_view need not end in a null character.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Runs one action for this row. The host's callbacks may be unset, so they are tested before use,
// and the answers that come through a callback are guarded against the row having gone.
void HistoryRowView::perform(klovi::app::HistoryRowAction action) {
  switch (action) {
    case Action::open:
      openNote();
      return;
    case Action::share:
      share();
      return;
    case Action::showInFinder:
      if (!host_.showInFileManager) return;
      // A kept recording has its own lookup for what to show. For other entries the audio path is
      // dereferenced only after fileExists() has accepted it.
      if (entry_.kept) {
        if (const auto target = Kept::finderTarget(model_.fs(), *entry_.kept)) {
          host_.showInFileManager(target->path);
        }
      } else if (Derived::fileExists(model_.fs(), entry_.audio())) {
        host_.showInFileManager(*entry_.audio());
      }
      return;
    case Action::openLog:
      openSheet(Sheet::log);
      return;
    case Action::split: {
      // The answer may come after the row is destroyed. The guarded pointer then reads as null,
      // where a captured this would dangle.
      QPointer<HistoryRowView> self(this);
      model_.splitTargetAtClick(
          entry_, vault_, [self](std::optional<klovi::app::SplitTarget> target) {
            if (self.isNull()) return;
            if (target) {
              // An earlier failure is cleared before the sheet opens, so it does not linger beside
              // a split that can now go ahead.
              self->model_.splits().clearFailure(self->entry_.id());
              self->openSheet(Sheet::split, std::move(target));
            } else if (!self->model_.noteMissing().contains(self->entry_.id())) {
              // Without a target the split is refused, except when the entry is already listed as
              // having its note missing: that state is left to stand alone.
              self->model_.splits().refuse(self->entry_.id());
            }
          });
      return;
    }
    case Action::resummarize:
      openSheet(Sheet::resummarize);
      return;
    case Action::retrySummary:
      model_.retry(entry_, vault_);
      return;
    case Action::retryDelivery:
      model_.retryDelivery(entry_);
      return;
    case Action::deleteAudio:
      confirmDelete();
      return;
    case Action::importAudio:
      importKept();
      return;
    case Action::stopRun:
      (void)model_.stopRun(entry_);
      return;
  }
}

// The URL arrives through a callback, so nothing is opened before this returns. No URL, or a host
// without openUrl, ends quietly; the failure box appears only when the host reports that opening
// did not work.
void HistoryRowView::openNote() {
  QPointer<HistoryRowView> self(this);
  model_.openNoteURL(entry_, vault_, [self](std::optional<std::string> url) {
    if (self.isNull() || !url || !self->host_.openUrl) return;
    if (!self->host_.openUrl(QUrl(QString::fromStdString(*url)))) self->noteOpenFailed(*url);
  });
}

void HistoryRowView::noteOpenFailed(const std::string& url) {
  using Failure = klovi::app::NoteOpenFailure;
  const auto file = Derived::shareableNoteFile(model_.fs(), join(), entry_.target(), vault_);
  auto* box = new QMessageBox(QMessageBox::Warning, q(Failure::kTitle), q(Failure::kTitle),
                              QMessageBox::NoButton, this);
  box->setInformativeText(q(Failure::message(url, file)));
  QPushButton* reveal = nullptr;
  // The button exists only when there is both a file and a way to show it, so a non-null reveal
  // also vouches for the file and the callback used in the handler below.
  if (file && host_.showInFileManager) {
    reveal = box->addButton(q(Failure::kShowInFileManager), QMessageBox::ActionRole);
  }
  QPushButton* close = box->addButton(q(Failure::kClose), QMessageBox::RejectRole);
  box->setDefaultButton(close);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QMessageBox::finished, this, [this, box, reveal, file] {
    // The null test matters: a box closed without a button may report a null clickedButton(),
    // which would equal a null reveal and lead to dereferencing an empty file.
    if (reveal != nullptr && box->clickedButton() == reveal) host_.showInFileManager(*file);
  });
  dialog_ = box;
  // open() returns at once, so the handler above holds its values by copy, and the box frees
  // itself on closing.
  box->open();
}

// The kind worked out from the files decides the path: a file is shared directly, a note in Apple
// Notes is opened instead, and a moved one is first looked up by the model, which answers later
// with its path or with none.
void HistoryRowView::share() {
  const auto action =
      Derived::shareAction(model_.fs(), join(), entry_.target(), vault_, entry_.source());
  using Kind = Derived::ShareAction::Kind;
  switch (action.kind) {
    case Kind::file:
      // The file was found, so an earlier "missing" mark is dropped, even when the host offers no
      // share picker.
      model_.clearNoteMissing(entry_.id());
      if (host_.share != nullptr) {
        // The anchor is set before show(), so that the picker opens at this row and not where it
        // was last used.
        host_.share->setView(anchor_);
        host_.share->show({QUrl::fromLocalFile(QString::fromStdString(action.path))});
      }
      return;
    case Kind::openInAppleNotes:
      openNote();
      return;
    case Kind::moved: {
      QPointer<HistoryRowView> self(this);
      model_.shareFile(entry_, vault_, [self](std::optional<std::string> path) {
        if (self.isNull() || !path || self->host_.share == nullptr) return;
        self->host_.share->setView(self->anchor_);
        self->host_.share->show({QUrl::fromLocalFile(QString::fromStdString(*path))});
      });
      return;
    }
    case Kind::unavailable:
      return;
  }
}

void HistoryRowView::confirmDelete() {
  const QString title = "Delete this recording's audio?";
  // Nothing is deleted here: the work happens in the callback, and only on a yes. Kept recordings
  // get their own message and go through deleteKept().
  dialog_ = kit::askToConfirm(
      {.icon = QMessageBox::Warning,
       .title = title,
       .text = title,
       .informativeText =
           entry_.kept ? q(Kept::deleteMessage)
                       : "The audio file and its transcript sidecars are deleted, and retrying the "
                         "summary will no longer be possible. Your note is not affected.",
       .action = "Delete audio",
       .actionRole = QMessageBox::DestructiveRole},
      this, [this](bool remove) {
        if (!remove) return;
        if (entry_.kept) {
          // The host is copied into the check, so the check does not depend on this row still
          // existing when the model calls it. An unset isImportingKept counts as "not importing".
          model_.deleteKept(entry_, [host = host_](const std::string& path) {
            return host.isImportingKept && host.isImportingKept(path);
          });
        } else {
          model_.deleteAudio(entry_);
        }
      });
}

// Clears the last failure, then offers the file to the host. After the first check each way out
// refreshes the store, including the one where no import path is found, so the list catches up
// with the disk.
void HistoryRowView::importKept() {
  if (!entry_.kept) return;
  model_.clearKeptActionFailed(entry_.id());
  if (const auto path = Kept::importPath(model_.fs(), *entry_.kept)) {
    // Starts out as refused, so a host without importKept takes the same path as one that turns
    // the file down, and the row shows a caption.
    std::expected<void, Kept::ImportRefusal> taken =
        std::unexpected(Kept::ImportRefusal::refused());
    if (host_.importKept) taken = host_.importKept(*path);
    if (taken) {
      model_.store().refresh();
      return;
    }
    model_.setKeptActionFailed(entry_.id(), taken.error().caption);
  }
  model_.store().refresh();
}

void HistoryRowView::openSheet(Sheet sheet, std::optional<klovi::app::SplitTarget> target) {
  // The join can be null, in which case the sheets are given no note title.
  const auto* j = join();
  const std::optional<std::string> noteTitle = j != nullptr ? j->noteTitle : std::nullopt;
  QDialog* dialog = nullptr;
  switch (sheet) {
    case Sheet::split:
      // Splitting needs a target and a clock. Without either no sheet opens, and dialog_ keeps its
      // former value.
      if (!target || host_.clock == nullptr) return;
      dialog = new SplitSheet(entry_, std::move(*target),
                              q(klovi::app::HistoryInFlight::displayName(entry_, noteTitle)),
                              vault_, model_, *host_.clock, window());
      break;
    case Sheet::log:
      dialog = new TranscribeLogSheet(model_.env().stateDir,
                                      klovi::app::TranscribeLogSubject::history(entry_, noteTitle),
                                      TranscribeLogSeams{&model_.fs(), host_.clock, host_.clipboard,
                                                         host_.openFile, host_.showInFileManager},
                                      window());
      break;
    case Sheet::resummarize:
      dialog = new ResummarizeSheet(entry_, vault_, model_, host_.templates, window());
      break;
  }
  // Each case above either returns or sets the dialog, so it is not null here. A new Sheet value
  // needs a case of its own to keep that true.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The keyboard goes back to where it was when the sheet closes (the menu
  // that opened the sheet has closed by now: its button, else the row's
  // "More actions").
  QWidget* opener = QApplication::focusWidget();
  if (opener == nullptr || qobject_cast<QMenu*>(opener) != nullptr) opener = more_;
  kit::returnFocusWhenClosed(*dialog, opener);
  dialog_ = dialog;
  dialog->open();
}

}  // namespace klovi::gui::history
