/*
 * Holds the editable list of cuts over a transcript and derives pieces, context and markers from
 * it. The constructor moves the engine's candidates onto segment starts; adding, toggling and
 * removing then change the list. Most lookups turn a time into a segment index through lowerBound,
 * so cuts that land on the same segment are treated as one place. This needs segments sorted by
 * start, and the list of cuts is kept in time order as well.
 */
#include "klovi/app/history/split_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (const std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string firstWords(std::string_view text, std::size_t count) {
  const auto words = platform::unicode::splitAtWhiteSpace(text);
  return joined(std::span(words).first(std::min(count, words.size())));
}

std::string lastWords(std::string_view text, std::size_t count) {
  const auto words = platform::unicode::splitAtWhiteSpace(text);
  return joined(std::span(words).last(std::min(count, words.size())));
}

}  // namespace

// A candidate moves forward to the next segment start. With starts {0, 10, 20}, a candidate at 12
// becomes a cut at 20; one at 0 would leave nothing before it and one at 25 nothing after it, so
// both are dropped.
SplitPlan::SplitPlan(std::vector<SplitSegment> segments, std::span<const SplitCandidate> candidates,
                     double duration) {
  std::vector<double> starts;
  starts.reserve(segments.size());
  double longest = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SplitSegment& segment = segments[i];
    starts.push_back(segment.start);
    // Segments that share a start can't be told apart by a time, so only a strictly later start is
    // a boundary.
    if (i > 0 && segment.start > segments[i - 1].start) boundaryTimes_.push_back(segment.start);
    if (segment.speaker && (*segment.speaker == "me" || *segment.speaker == "others"))
      hasSpeakers_ = true;
    // The latest end may belong to an earlier segment when segments overlap, so the last one isn't
    // enough.
    longest = i == 0 ? segment.end : std::max(longest, segment.end);
  }
  segments_ = std::make_shared<const std::vector<SplitSegment>>(std::move(segments));
  starts_ = std::make_shared<const std::vector<double>>(std::move(starts));
  const int count = static_cast<int>(starts_->size());

  // The best candidate per boundary index, with its position in the list.
  std::map<int, std::pair<std::size_t, const SplitCandidate*>> best;
  if (count > 0) {
    for (std::size_t p = 0; p < candidates.size(); ++p) {
      const SplitCandidate& candidate = candidates[p];
      if (!std::isfinite(candidate.t) || candidate.t < 0) continue;
      const int k = lowerBound(candidate.t);
      if (k < 1 || k >= count) continue;
      auto [slot, inserted] = best.try_emplace(k, p, &candidate);
      // On equal scores the candidate listed first stays. Its list position goes along, since the
      // cut's id is made from it.
      if (!inserted && candidate.score > slot->second.second->score) slot->second = {p, &candidate};
    }
  }
  cuts_.reserve(best.size());
  // The map runs in index order, so cuts_ starts out sorted by time; place and activeCutTimes rely
  // on that.
  for (const auto& [k, entry] : best) {
    cuts_.push_back(SplitCut{"found-" + std::to_string(entry.first), (*starts_)[k],
                             SplitCut::Origin::found(entry.second->reason), true});
  }
  // A duration that is too short or not finite is raised to the latest segment end.
  duration_ = std::max(std::isfinite(duration) ? duration : 0.0, count > 0 ? longest : 0.0);
}

// Index of the first segment that starts at or after t, or the segment count if none does. With
// starts {0, 10, 20}, 10 gives 1, 10.5 gives 2 and 25 gives 3.
int SplitPlan::lowerBound(double t) const {
  return static_cast<int>(std::lower_bound(starts_->begin(), starts_->end(), t) - starts_->begin());
}

std::optional<double> SplitPlan::snap(double t) const {
  if (!std::isfinite(t) || boundaryTimes_.empty()) return std::nullopt;
  const auto next = std::lower_bound(boundaryTimes_.begin(), boundaryTimes_.end(), t);
  if (next == boundaryTimes_.begin()) return *next;
  if (next == boundaryTimes_.end()) return boundaryTimes_.back();
  const double before = *(next - 1);
  // A tie goes to the earlier boundary: 15 between 10 and 20 gives 10.
  return t - before <= *next - t ? before : *next;
}

int SplitPlan::firstIndex(double t) const { return lowerBound(t); }

std::optional<int> SplitPlan::segmentIndex(double t) const {
  if (starts_->empty()) return std::nullopt;
  // Stepping to the next double finds the first start after t, so a time exactly on a start
  // belongs to that segment. With starts {0, 10, 20}, 10 gives 2 - 1 = 1; a time before the first
  // start is held at 0.
  const double above = std::nextafter(t, std::numeric_limits<double>::infinity());
  return std::max(lowerBound(above) - 1, 0);
}

std::optional<int> SplitPlan::segmentIndexForCut(double t) const {
  if (starts_->empty()) return std::nullopt;
  // A cut after the last start is held at the last segment.
  return std::min(lowerBound(t), static_cast<int>(starts_->size()) - 1);
}

std::optional<SplitCut> SplitPlan::cutNearest(double t, double tolerance) const {
  if (!std::isfinite(t) || !std::isfinite(tolerance) || tolerance < 0) return std::nullopt;
  const SplitCut* nearest = nullptr;
  double nearestDistance = 0;
  // Cuts that are switched off count too. A distance equal to the tolerance is accepted, and on a
  // tie the earlier cut stays.
  for (const SplitCut& cut : cuts_) {
    const double distance = std::fabs(cut.t - t);
    if (distance > tolerance) continue;
    if (nearest == nullptr || distance < nearestDistance) {
      nearest = &cut;
      nearestDistance = distance;
    }
  }
  if (nearest == nullptr) return std::nullopt;
  return *nearest;
}

std::optional<SplitCut> SplitPlan::cutBeforeSegment(int index) const {
  const SplitCut* first = nullptr;
  for (const SplitCut& cut : cuts_) {
    if (lowerBound(cut.t) != index) continue;
    // A cut that is on wins over one that is off, even if the latter comes first; the first one
    // off is only the fallback.
    if (cut.isOn) return cut;
    if (first == nullptr) first = &cut;
  }
  if (first == nullptr) return std::nullopt;
  return *first;
}

SplitBoundaryContext SplitPlan::context(double t, int words) const {
  const std::size_t count = static_cast<std::size_t>(std::max(words, 0));
  const int k = lowerBound(t);
  SplitBoundaryContext context;
  // The cut falls between segments k - 1 and k, so either side stays empty when there is no such
  // segment.
  if (k >= 1) context.before = lastWords((*segments_)[k - 1].text, count);
  if (k < static_cast<int>(segments_->size()))
    context.after = firstWords((*segments_)[k].text, count);
  return context;
}

std::vector<double> SplitPlan::activeCutTimes() const {
  std::vector<double> times;
  const int count = static_cast<int>(starts_->size());
  if (count == 0) return times;
  int m = 0;
  for (const SplitCut& cut : cuts_) {
    if (!cut.isOn) continue;
    const int k = lowerBound(cut.t);
    // Each cut must land on a later segment than the one before, and past segment 0, so no piece
    // is left without a segment. Here m is the segment where the current piece begins.
    if (m < k && k < count) {
      times.push_back(cut.t);
      m = k;
    }
  }
  return times;
}

std::vector<SplitPiece> SplitPlan::pieces() const {
  const std::vector<double> cuts = activeCutTimes();
  std::vector<SplitPiece> pieces;
  pieces.reserve(cuts.size() + 1);
  double start = 0;
  int index = 0;
  // One pass per cut and a last one for the remainder. With starts {0, 10, 20}, a cut at 10 and a
  // duration of 30, the pieces are 0 to 10 with one segment and 10 to 30 with two.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const bool last = i == cuts.size();
    const int nextIndex = last ? static_cast<int>(starts_->size()) : lowerBound(cuts[i]);
    const double end = last ? duration_ : cuts[i];
    const double length = end - start;
    pieces.push_back(SplitPiece{start, last ? std::nullopt : std::optional(cuts[i]),
                                nextIndex - index, length > 0 ? length : 0.0});
    if (!last) {
      start = cuts[i];
      index = nextIndex;
    }
  }
  return pieces;
}

bool SplitPlan::showsSpeaker(int index) const {
  if (!hasSpeakers_ || index < 0 || index >= static_cast<int>(segments_->size())) return false;
  if (index == 0) return true;
  // Only a change of speaker is shown; a missing label compares as a value of its own.
  return (*segments_)[index].speaker != (*segments_)[index - 1].speaker;
}

std::map<int, SplitCut> SplitPlan::cutsBySegment() const {
  std::map<int, SplitCut> shown;
  const int count = static_cast<int>(starts_->size());
  for (const SplitCut& cut : cuts_) {
    const int k = lowerBound(cut.t);
    if (k < 1 || k >= count) continue;
    auto [slot, inserted] = shown.try_emplace(k, cut);
    // Prefers a cut that is on, as cutBeforeSegment does, so both show the same cut for a segment.
    if (!inserted && !slot->second.isOn && cut.isOn) slot->second = cut;
  }
  return shown;
}

// Switches on a cut already at this segment instead of adding a second one, so the id returned may
// be that of an engine proposal.
std::string SplitPlan::place(double t) {
  const int k = lowerBound(t);
  for (SplitCut& cut : cuts_) {
    if (lowerBound(cut.t) == k) {
      cut.isOn = true;
      return cut.id;
    }
  }
  // Counts up without going back, so the id of a removed manual cut isn't given out again.
  ++nextManual_;
  SplitCut cut{"manual-" + std::to_string(nextManual_), t, SplitCut::Origin::manual(), true};
  // Inserting after the last cut that isn't later than t keeps cuts_ sorted.
  const auto after = std::upper_bound(cuts_.begin(), cuts_.end(), t,
                                      [](double time, const SplitCut& c) { return time < c.t; });
  return cuts_.insert(after, std::move(cut))->id;
}

std::optional<std::string> SplitPlan::addCut(double t) {
  const auto snapped = snap(t);
  if (!snapped) return std::nullopt;
  return place(*snapped);
}

std::optional<std::string> SplitPlan::addCutBeforeSegment(int index) {
  const auto& segments = *segments_;
  if (index <= 0 || index >= static_cast<int>(segments.size())) return std::nullopt;
  // With equal starts, a cut at this time would land before the earlier segment instead.
  if (!(segments[index].start > segments[index - 1].start)) return std::nullopt;
  return place(segments[index].start);
}

std::vector<SplitCut>::iterator SplitPlan::find(const std::string& id) {
  return std::find_if(cuts_.begin(), cuts_.end(), [&](const SplitCut& c) { return c.id == id; });
}

void SplitPlan::toggle(const std::string& id) {
  const auto cut = find(id);
  if (cut == cuts_.end()) return;
  // A manual cut is never kept switched off.
  if (cut->origin.isManual) {
    cuts_.erase(cut);
  } else {
    cut->isOn = !cut->isOn;
  }
}

void SplitPlan::setOn(const std::string& id, bool on) {
  const auto cut = find(id);
  // Toggling only on a difference makes repeated calls harmless. Switching a manual cut off erases
  // it, so a later call with its id finds nothing.
  if (cut != cuts_.end() && cut->isOn != on) toggle(id);
}

void SplitPlan::remove(const std::string& id) {
  const auto cut = find(id);
  if (cut == cuts_.end()) return;
  // The engine's proposal stays, switched off, so it can be switched on again.
  if (cut->origin.isManual) {
    cuts_.erase(cut);
  } else {
    cut->isOn = false;
  }
}

bool operator==(const SplitPlan& a, const SplitPlan& b) {
  // Plans that share one segment list skip the comparison of its contents.
  const bool sameSegments = a.segments_ == b.segments_ || *a.segments_ == *b.segments_;
  return sameSegments && a.duration_ == b.duration_ && a.cuts_ == b.cuts_ &&
         a.boundaryTimes_ == b.boundaryTimes_ && a.hasSpeakers_ == b.hasSpeakers_ &&
         a.nextManual_ == b.nextManual_;
}

}  // namespace klovi::app
