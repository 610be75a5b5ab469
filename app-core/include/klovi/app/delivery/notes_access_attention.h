// app::NotesAccessAttention and NotesAccessAttentionModel: what the
// application shows while Apple Notes access is missing: which outbox
// items are held by the access issue, whether the general settings need
// attention, the hold of every held item, and whether anything awaits
// Apple Notes access at all. The model keeps these current for the window
// from the outbox rows, the access issue and changes of the Notion
// connection.
//
// Threading: the functions are pure (any thread). The model is an object of
// the main thread (the QCoreApplication's): every input, read and signal
// happens there.
#pragma once

#include <QObject>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_holds.h"
#include "klovi/app/delivery/outbox_row.h"
#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/app/recording/recordings_activity_snapshot.h"

namespace klovi::app {

class NotesFolderCheck;

struct NotesAccessAttention {
  // Some row's cadence waits for setup.
  static bool isWaiting(const std::vector<OutboxRow>& rows);
  // Empty without an issue; else the artifact ids of the rows waiting for
  // setup.
  static std::set<std::string> accessWaitingMarkers(const std::vector<OutboxRow>& rows,
                                                    std::optional<NotesAccessIssue> issue);
  // An issue stands and some row waits.
  static bool railMark(const std::vector<OutboxRow>& rows, std::optional<NotesAccessIssue> issue);
};

class NotesAccessAttentionModel : public QObject {
  Q_OBJECT

 public:
  explicit NotesAccessAttentionModel(DeliveryHolds::NotionReadiness notionReadiness,
                                     QObject* parent = nullptr);

  bool generalNeedsAttention() const { return generalNeedsAttention_; }
  const std::set<std::string>& accessWaitingMarkers() const { return accessWaitingMarkers_; }
  const std::map<std::string, DeliveryHold>& holds() const { return holds_; }
  bool awaitingNotesAccess() const { return awaitingNotesAccess_; }

  // Inputs; each recomputes the four values.
  void setRows(std::vector<OutboxRow> rows);
  void setIssue(std::optional<NotesAccessIssue> issue);
  void notionConnectionChanged();
  // Follows the folder check's access issue (the current one at once) for
  // as long as both live.
  void followAccess(NotesFolderCheck& check);

 signals:
  void generalNeedsAttentionChanged();
  void accessWaitingMarkersChanged();
  void holdsChanged();
  void awaitingNotesAccessChanged();

 private:
  void recompute();

  bool generalNeedsAttention_ = false;
  std::set<std::string> accessWaitingMarkers_;
  std::map<std::string, DeliveryHold> holds_;
  bool awaitingNotesAccess_ = false;
  std::vector<OutboxRow> rows_;
  std::optional<NotesAccessIssue> issue_;
  DeliveryHolds::NotionReadiness notionReadiness_;
};

}  // namespace klovi::app
