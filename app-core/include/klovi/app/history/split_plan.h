// app::SplitPlan: the edited cuts of one recording before it is split: the
// transcript's segments, the recording's length, the cuts (proposed by the
// engine or placed by the user, each on or off), the boundaries where a cut
// may fall and the pieces the active cuts make. A cut only ever falls on a
// segment boundary: the start of a segment that starts after the segment
// before it; it belongs to the segment it precedes.
//
// The plan expects its segments in ascending order of start (as
// SplitTranscript hands them out) and does not sort them; every lookup of a
// time bisects the segment starts. Copies are cheap: the segments are
// shared between copies and never changed.
//
// Threading: a plain value without shared state; copies may be used on any
// thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace klovi::app {

// One transcript segment, numbered by its place in the sorted transcript.
struct SplitSegment {
  int id = 0;
  double start = 0;                    // finite, not negative
  double end = 0;                      // not before start
  std::string text;                    // trimmed, never empty
  std::optional<std::string> speaker;  // "me", "others", another label or none

  friend bool operator==(const SplitSegment&, const SplitSegment&) = default;
};

// One cut point the engine proposes.
struct SplitCandidate {
  double t = 0;        // finite, not negative
  std::string reason;  // the engine's reason code; may be empty
  double score = 0;    // higher is better; 0 when the engine gave none

  friend bool operator==(const SplitCandidate&, const SplitCandidate&) = default;
};

struct SplitCut {
  // Who proposed the cut: the engine (with its reason) or the user. Two
  // manual origins are equal; two found ones when their reasons are.
  struct Origin {
    static Origin found(std::string reason) { return {false, std::move(reason)}; }
    static Origin manual() { return {true, {}}; }

    bool isManual = false;
    std::string reason;  // empty for a manual cut

    friend bool operator==(const Origin& a, const Origin& b) {
      return a.isManual == b.isManual && (a.isManual || a.reason == b.reason);
    }
  };

  std::string id;  // "found-<candidate position>" or "manual-<counter>"
  double t = 0;    // always a segment start
  Origin origin;
  bool isOn = true;

  friend bool operator==(const SplitCut&, const SplitCut&) = default;
};

// One note the active cuts would make.
struct SplitPiece {
  double start = 0;           // 0, or the active cut that opens it
  std::optional<double> end;  // the next active cut; none for the last piece
  int segmentCount = 0;
  double duration = 0;  // (end, or the plan's duration) - start; 0 when negative

  friend bool operator==(const SplitPiece&, const SplitPiece&) = default;
};

// The words either side of a boundary.
struct SplitBoundaryContext {
  std::string before;
  std::string after;

  friend bool operator==(const SplitBoundaryContext&, const SplitBoundaryContext&) = default;
};

class SplitPlan {
 public:
  // A plan over `segments` (kept in the order given) with the engine's
  // `candidates`: for each boundary the best-scored candidate that moves
  // forward onto it (the earlier one on a tie) becomes a cut, on, at the
  // boundary's time. Candidates that are not finite, negative, at or before
  // the first segment's start or after the last one's are dropped.
  // `duration` counts when finite (else 0), and never below the largest
  // segment end.
  SplitPlan(std::vector<SplitSegment> segments, std::span<const SplitCandidate> candidates,
            double duration);

  const std::vector<SplitSegment>& segments() const { return *segments_; }
  double duration() const { return duration_; }
  // In ascending time order.
  const std::vector<SplitCut>& cuts() const { return cuts_; }
  // Strictly ascending.
  const std::vector<double>& boundaryTimes() const { return boundaryTimes_; }
  // At least one segment is labelled "me" or "others".
  bool hasSpeakers() const { return hasSpeakers_; }
  int nextManual() const { return nextManual_; }
  bool canCut() const { return !boundaryTimes_.empty(); }

  // The boundary nearest `t` (the earlier of two equally near); none when
  // `t` is not finite or there is no boundary.
  std::optional<double> snap(double t) const;
  // The first segment whose start is not before `t`; the segment count when
  // every start is before it.
  int firstIndex(double t) const;
  // The last segment whose start is not after `t` (0 for a time before the
  // first); none without segments.
  std::optional<int> segmentIndex(double t) const;
  // firstIndex(t), lowered to the last segment; none without segments.
  std::optional<int> segmentIndexForCut(double t) const;
  // The cut (on or off) nearest `t` within `tolerance`, the earlier in
  // cuts() on a tie; none when `t` or `tolerance` is not finite, the
  // tolerance is negative, or no cut is close enough.
  std::optional<SplitCut> cutNearest(double t, double tolerance) const;
  // The cut on the boundary before segment `index`: the first that is on,
  // else the first; none when no cut lies there.
  std::optional<SplitCut> cutBeforeSegment(int index) const;
  // The last `words` words before the boundary at `t` and the first `words`
  // after it, each joined by one space (a negative count counts as 0).
  SplitBoundaryContext context(double t, int words) const;
  // The times of the cuts that are on, at most one per boundary, strictly
  // ascending, none at or before the first segment nor after the last.
  std::vector<double> activeCutTimes() const;
  // At least one; pieceCount() is activeCutTimes().size() + 1.
  std::vector<SplitPiece> pieces() const;
  int pieceCount() const { return static_cast<int>(activeCutTimes().size()) + 1; }
  // Whether the transcript list names the speaker of segment `index`: at
  // the first segment and at every change of label, only when the plan has
  // speakers; false outside the segments.
  bool showsSpeaker(int index) const;
  // The cut shown above each segment (1 <= index < segment count): the first
  // cut on its boundary, an active one before an inactive one.
  std::map<int, SplitCut> cutsBySegment() const;

  // Places a cut on the boundary nearest `t`: a cut already on that boundary
  // is switched on, otherwise a new manual cut is made. Its id, or none
  // (nothing changed) when `t` does not snap.
  std::optional<std::string> addCut(double t);
  // The same at the start of segment `index` (0 < index < segment count,
  // starting after the segment before it); none and no change otherwise.
  std::optional<std::string> addCutBeforeSegment(int index);
  // A proposed cut switches on or off; a manual cut is deleted. An unknown
  // id changes nothing.
  void toggle(const std::string& id);
  // Toggles the cut when its state differs from `on` (so switching a manual
  // cut off deletes it).
  void setOn(const std::string& id, bool on);
  // A proposed cut is switched off (and kept); a manual cut is deleted.
  void remove(const std::string& id);

  friend bool operator==(const SplitPlan& a, const SplitPlan& b);

 private:
  // The index of the first segment whose start is not less than `t`.
  int lowerBound(double t) const;
  std::string place(double t);
  std::vector<SplitCut>::iterator find(const std::string& id);

  std::shared_ptr<const std::vector<SplitSegment>> segments_;
  std::shared_ptr<const std::vector<double>> starts_;  // segments_' starts, for bisection
  double duration_ = 0;
  std::vector<SplitCut> cuts_;
  std::vector<double> boundaryTimes_;
  bool hasSpeakers_ = false;
  int nextManual_ = 0;
};

}  // namespace klovi::app
