// history::HistoryRowView: one entry of the recordings library (a meeting,
// an import, a piece of a split, or a kept quick-note recording) with its
// status icon, captions and every action on it. It picks one of three
// layouts (kept, in flight, finished), derives what it shows afresh from
// the entry, the history model's per-row state and the split registry each
// time one of them changes, and runs the chosen action through the model,
// the host's callbacks or its own dialogs. It keeps no data of its own.
//
// A change elsewhere in the model leaves the row as it is: its lines are
// built again only when what they show of this entry differs. The "More
// actions" button and its menu outlive every rebuild, so a menu the user
// has open stays open; what it offers is filled in again in place.
//
// Controls carry accessible names: the status icon its help text, each
// caption its text, the primary button its item's title, the menu button
// "More actions".
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/history/history_delivery_caption.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_row_menu.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/history/split_progress.h"
#include "klovi/app/history/summary_retry.h"
#include "klovi/library/delivery_join.h"

class QDialog;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace klovi::app {
class TemplatesModel;
}

namespace klovi::platform {
class Clipboard;
}

namespace klovi::gui::kit {
class SharePickerAnchor;
class UiClock;
}  // namespace klovi::gui::kit

namespace klovi::gui::history {

// The model the history screens show lives below them, in app-core.
using klovi::app::RecordingsHistoryModel;

// What the row asks of the window it sits in. Every member may be empty:
// the action then does nothing.
struct HistoryRowHost {
  // Opens a link with its default handler (notes, Apple Notes links); false
  // when the handler did not take it.
  std::function<bool(const QUrl&)> openUrl;
  // Shows a file or folder in the file manager.
  std::function<void(const std::string& path)> showInFileManager;
  // Queues a kept recording for import; the refusal, with what the row
  // says, when it was not taken.
  std::function<std::expected<void, klovi::app::KeptQuickNoteAudio::ImportRefusal>(
      const std::string& path)>
      importKept;
  // Whether the import queue is importing this kept recording now.
  std::function<bool(const std::string& path)> isImportingKept;
  // Opens the share menu for one file (the kit's share anchor).
  kit::SharePickerAnchor* share = nullptr;
  // Hands a file:// address to the desktop's opener (the log sheet's "Open
  // full log"); true when it was handed over.
  std::function<bool(const std::string& url)> openFile;
  // Where the log sheet copies its lines; null: nothing is copied.
  platform::Clipboard* clipboard = nullptr;
  // The short timers of the row's sheets. Null: the split sheet does not
  // open, and the log sheet's "Copied" stays until it closes.
  kit::UiClock* clock = nullptr;
  // The templates the re-summarize sheet offers; null: "Default" alone.
  const klovi::app::TemplatesModel* templates = nullptr;
};

class HistoryRowView : public QWidget {
 public:
  enum class Layout { kept, inFlight, finished };
  // The sheets a row opens over its window (SplitSheet, TranscribeLogSheet,
  // ResummarizeSheet); closed, each gives the keyboard back to where it was.
  enum class Sheet { split, log, resummarize };

  // Asks for a row whose lines wait until build() (a list builds the rows
  // far below what it shows only as they come near). Until then it takes
  // the height of a typical row and follows no change.
  struct Deferred {};

  // Requires: `model` outlives the row.
  HistoryRowView(klovi::app::HistoryEntry entry, RecordingsHistoryModel& model,
                 std::optional<std::string> vault, int retentionDays, HistoryRowHost host,
                 int verticalPadding = 0, QWidget* parent = nullptr);
  HistoryRowView(Deferred, klovi::app::HistoryEntry entry, RecordingsHistoryModel& model,
                 std::optional<std::string> vault, int retentionDays, HistoryRowHost host,
                 int verticalPadding = 0, QWidget* parent = nullptr);

  // Whether the row's lines are built; build() builds them once.
  bool isBuilt() const { return built_; }
  void build();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  const klovi::app::HistoryEntry& entry() const { return entry_; }
  // Shows `entry` with `vault` and `retentionDays`. A built row builds its
  // lines again only when one of them differs from what it shows; true
  // when it did.
  bool setEntry(klovi::app::HistoryEntry entry, std::optional<std::string> vault,
                int retentionDays);
  Layout layout() const;
  // The menu as it stands now.
  klovi::app::HistoryRowMenu menu() const;
  // Runs `action` as the primary button and the menus do.
  void perform(klovi::app::HistoryRowAction action);
  // The dialog open over the window (a confirmation or a sheet), if any.
  QDialog* dialog() const { return dialog_; }
  // The retention caption of the finished and in-flight layouts; none when
  // the row shows none.
  std::optional<std::string> retentionCaption() const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // What the row's lines show of the model's state for its entry.
  struct Shown {
    std::optional<library::DeliveryJoin> join;
    std::optional<klovi::app::HistoryDeliveryPresentation> presentation;
    klovi::app::HistoryRowMenu menu;
    std::optional<klovi::app::SplitProgress> splitProgress;
    std::optional<klovi::app::SplitFailure> splitFailure;
    std::optional<klovi::app::HistoryRowActivity> activity;
    std::optional<std::string> keptFailed;
    std::optional<klovi::app::HistoryActions::ResummarizeOutcome> resummarize;
    bool retryFailed = false;
    std::optional<klovi::app::SummaryRetryFailure::Kind> summaryRetryKind;
    std::string summaryRetryReason;
    std::optional<klovi::app::MovedNote::Miss> noteMissing;
    std::optional<std::string> sidecarClass;
    bool summaryRetryAvailable = false;
    std::optional<std::string> retention;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  Shown shown() const;
  klovi::app::HistoryRowMenu menu(
      const klovi::app::HistoryDeliveryPresentation& presentation) const;
  // Builds the lines again when what they show changed.
  void follow();
  // Builds the lines anew for `now`.
  void rebuild(Shown now);
  void addMoreActions();
  void addTitleLine(QVBoxLayout* text);
  void addFinishedLines(QVBoxLayout* text);
  void addFailureLine(QVBoxLayout* text, const QString& message, bool warning, bool withLog);
  void addActions(QHBoxLayout* row, const klovi::app::HistoryRowMenu& current);
  void fillMenu(QMenu* menu);
  void openNote();
  // Says in the window that `url` did not open, offering the note's file.
  void noteOpenFailed(const std::string& url);
  void share();
  void confirmDelete();
  void importKept();
  void openSheet(Sheet sheet, std::optional<klovi::app::SplitTarget> target = std::nullopt);
  const library::DeliveryJoin* join() const;

  klovi::app::HistoryEntry entry_;
  RecordingsHistoryModel& model_;
  std::optional<std::string> vault_;
  int retentionDays_;
  HistoryRowHost host_;
  QPointer<QDialog> dialog_;
  QWidget* content_ = nullptr;
  QWidget* anchor_ = nullptr;
  QToolButton* more_ = nullptr;
  QMenu* moreMenu_ = nullptr;
  std::optional<Shown> shown_;
  bool built_ = false;
};

}  // namespace klovi::gui::history
