/*
 * Turns the outbox rows and the current Notes access issue into the marks that ask for the user's
 * attention. The model keeps the latest of each input; a setter or a Notion connection notice ends
 * in recompute, which derives the four values afresh from the stored inputs. Those entry points
 * must be called on the main thread.
 */
#include "klovi/app/delivery/notes_access_attention.h"

#include <algorithm>

#include "env/main_thread.h"
#include "klovi/app/notes/notes_folder_check.h"

namespace klovi::app {
namespace {

bool awaitsSetup(const OutboxRow& row) { return row.cadence && row.cadence->awaitingSetup; }

}  // namespace

bool NotesAccessAttention::isWaiting(const std::vector<OutboxRow>& rows) {
  return std::ranges::any_of(rows, awaitsSetup);
}

// Without an issue the set is empty, even while rows await setup. Several rows of one artifact
// give a single marker.
std::set<std::string> NotesAccessAttention::accessWaitingMarkers(
    const std::vector<OutboxRow>& rows, std::optional<NotesAccessIssue> issue) {
  std::set<std::string> out;
  if (!issue) return out;
  for (const auto& row : rows) {
    if (awaitsSetup(row)) out.insert(row.artifactId);
  }
  return out;
}

bool NotesAccessAttention::railMark(const std::vector<OutboxRow>& rows,
                                    std::optional<NotesAccessIssue> issue) {
  return issue.has_value() && isWaiting(rows);
}

NotesAccessAttentionModel::NotesAccessAttentionModel(DeliveryHolds::NotionReadiness notionReadiness,
                                                     QObject* parent)
    : QObject(parent), notionReadiness_(std::move(notionReadiness)) {}

void NotesAccessAttentionModel::setRows(std::vector<OutboxRow> rows) {
  internal::requireMainThread("NotesAccessAttentionModel::setRows");
  rows_ = std::move(rows);
  recompute();
}

void NotesAccessAttentionModel::setIssue(std::optional<NotesAccessIssue> issue) {
  internal::requireMainThread("NotesAccessAttentionModel::setIssue");
  issue_ = issue;
  recompute();
}

// No stored input changes here, but the holds also depend on notionReadiness_, which has to be
// asked again.
void NotesAccessAttentionModel::notionConnectionChanged() {
  internal::requireMainThread("NotesAccessAttentionModel::notionConnectionChanged");
  recompute();
}

void NotesAccessAttentionModel::followAccess(NotesFolderCheck& check) {
  check.subscribeAccess(this, [this](std::optional<NotesAccessIssue> issue) { setIssue(issue); });
}

// Each member is assigned before its signal, so a slot reads the new value of that one, while
// values further down are still the old ones.
void NotesAccessAttentionModel::recompute() {
  // Each value is announced only when it really changed, in this order.
  const bool general = NotesAccessAttention::railMark(rows_, issue_);
  if (general != generalNeedsAttention_) {
    generalNeedsAttention_ = general;
    emit generalNeedsAttentionChanged();
  }
  auto markers = NotesAccessAttention::accessWaitingMarkers(rows_, issue_);
  if (markers != accessWaitingMarkers_) {
    accessWaitingMarkers_ = std::move(markers);
    emit accessWaitingMarkersChanged();
  }
  auto held = DeliveryHolds::holds(rows_, issue_, notionReadiness_);
  if (held != holds_) {
    holds_ = std::move(held);
    emit holdsChanged();
  }
  // This value ignores the issue: a row awaiting setup with no issue makes it true while the
  // general mark stays false.
  const bool waiting = NotesAccessAttention::isWaiting(rows_);
  if (waiting != awaitingNotesAccess_) {
    awaitingNotesAccess_ = waiting;
    emit awaitingNotesAccessChanged();
  }
}

}  // namespace klovi::app
