/*
 * Holds the state of the split editor: a plan of cuts, the load phase and the segment in focus. A
 * worker thread asks the engine for candidates and finds the segments, then posts them to
 * finishLoad on the main thread, which builds the plan and leaves the loading phase. Until then
 * the editing methods do nothing. Every edit goes through the plan and is announced by
 * planChanged.
 */
#include "klovi/app/history/split_editor_model.h"

#include <algorithm>

#include "env/main_thread.h"
#include "env/thread_set.h"
#include "klovi/app/history/split_format.h"
#include "klovi/app/history/split_transcript.h"

namespace klovi::app {

// What the worker found: the engine's answer and the segments to plan on.
struct SplitEditorModel::Loaded {
  // Either may be missing on its own: without an answer the plan is built from segments alone, but
  // without segments the transcript counts as unreadable.
  std::optional<SplitCandidatesResult> answer;
  std::optional<std::vector<SplitSegment>> segments;
};

// The archive choice takes the target's default only if there is a note to archive, and starts as
// false otherwise.
SplitEditorModel::SplitEditorModel(SplitTarget target,
                                   std::shared_ptr<const HistoryActions> actions,
                                   platform::FileSystem& fs, QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      actions_(std::move(actions)),
      fs_(fs),
      archiveOriginal_(target_.archivableNote() ? target_.archivesByDefault : false),
      hover_(new SplitHover(this)),
      viewport_(new SplitViewport(this)),
      threads_(std::make_unique<internal::ThreadSet>()) {}

SplitEditorModel::~SplitEditorModel() {
  // A load still asking the engine kills its child at the next look and
  // ends; its answer, posted or not, dies with this object.
  for (auto& stop : allLoads_) stop.request_stop();
  threads_.reset();
}

void SplitEditorModel::setArchiveOriginal(bool archive) {
  archiveOriginal_ = archive;
  emit archiveOriginalChanged();
}

void SplitEditorModel::load(std::function<void()> done) {
  internal::requireMainThread("SplitEditorModel::load");
  // Already settled, so the caller is answered at once and nothing is loaded again.
  if (plan_ || phase_ != Phase::loading) {
    if (done) done();
    return;
  }
  // Callers that arrive during a load join it; their callbacks run together when it finishes.
  if (done) loadDone_.push_back(std::move(done));
  if (loading_) return;
  loading_ = true;
  const int generation = ++loadGeneration_;
  loadStop_ = std::stop_source();
  // Copies of a stop source share one state, so the destructor can still stop a cancelled load
  // after loadStop_ was replaced by a newer one.
  allLoads_.push_back(loadStop_);
  threads_->start([this, generation, stop = loadStop_.get_token(), actions = actions_,
                   audio = target_.audio, transcript = target_.transcriptJSON, &fs = fs_] {
    auto loaded = std::make_shared<Loaded>();
    loaded->answer = actions->splitCandidates(audio, transcript, kCandidatesTimeout, stop);
    if (stop.stop_requested()) return;
    // The engine's own segments are preferred; an absent or empty list falls back to the
    // transcript file.
    if (loaded->answer && loaded->answer->segments && !loaded->answer->segments->empty()) {
      loaded->segments = loaded->answer->segments;
    } else {
      loaded->segments = SplitTranscript::load(fs, transcript);
    }
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        this, [this, generation, loaded] { finishLoad(generation, loaded); }, Qt::QueuedConnection);
  });
}

// The phase stays at loading, so a later load starts afresh. Callbacks that were waiting are
// dropped without being called.
void SplitEditorModel::cancelLoad() {
  internal::requireMainThread("SplitEditorModel::cancelLoad");
  if (!loading_) return;
  loadStop_.request_stop();
  loading_ = false;
  loadDone_.clear();
}

void SplitEditorModel::finishLoad(int generation, std::shared_ptr<Loaded> loaded) {
  // The answer of a load that was cancelled, even one posted just before.
  if (!loading_ || generation != loadGeneration_) return;
  loading_ = false;
  std::vector<std::function<void()>> done;
  // Taken out before any runs, so a callback that calls load again does not change the list being
  // walked.
  done.swap(loadDone_);
  if (!plan_ && phase_ == Phase::loading) {
    if (!loaded->segments) {
      setPhase(Phase::unreadable);
    } else {
      const auto& answer = loaded->answer;
      SplitPlan plan(std::move(*loaded->segments),
                     answer ? std::span<const SplitCandidate>(answer->candidates)
                            : std::span<const SplitCandidate>(),
                     answer ? answer->durationSeconds : 0);
      if (plan.boundaryTimes().empty()) {
        setPhase(Phase::nothingToSplit);
      } else {
        // The plan is in place and announced before the phase becomes ready, so whoever reacts to
        // that phase finds it.
        plan_ = std::move(plan);
        emit planChanged();
        setPhase(Phase::ready);
      }
    }
  }
  for (auto& call : done) call();
}

void SplitEditorModel::setPhase(Phase phase) {
  phase_ = phase;
  emit phaseChanged();
}

void SplitEditorModel::publishPlan() { emit planChanged(); }

// The index is capped at the last segment, so with 10 segments a time past the end focuses 9. The
// serial rises with each call, which makes a repeated focus on the same segment differ from the
// one before.
void SplitEditorModel::reveal(double t) {
  if (!plan_ || plan_->segments().empty()) return;
  const int last = static_cast<int>(plan_->segments().size()) - 1;
  focus_ = SplitFocus{std::min(plan_->firstIndex(t), last), ++focusSerial_};
  emit focusChanged();
}

// A click within `slop` of a cut toggles that cut; elsewhere it adds one.
void SplitEditorModel::clickBar(double t, double slop) {
  if (!plan_) return;
  if (const auto near = plan_->cutNearest(t, slop)) {
    plan_->toggle(near->id);
    publishPlan();
    reveal(near->t);
    return;
  }
  const auto id = addCut(t);
  if (!id) return;
  const auto& cuts = plan_->cuts();
  // The view is led to the time the plan gave the cut, which need not be the time clicked.
  const auto placed =
      std::find_if(cuts.begin(), cuts.end(), [&](const SplitCut& c) { return c.id == *id; });
  if (placed != cuts.end()) reveal(placed->t);
}

void SplitEditorModel::clickBoundary(int index) {
  if (!plan_) return;
  // An existing cut is toggled and not removed, so a second click brings it back.
  if (const auto cut = plan_->cutBeforeSegment(index)) {
    plan_->toggle(cut->id);
    publishPlan();
    return;
  }
  (void)addCutBeforeSegment(index);
}

void SplitEditorModel::setCut(const std::string& id, bool isOn) {
  if (!plan_) return;
  plan_->setOn(id, isOn);
  publishPlan();
}

void SplitEditorModel::remove(const std::string& id) {
  if (!plan_) return;
  plan_->remove(id);
  publishPlan();
}

void SplitEditorModel::toggle(const std::string& id) {
  if (!plan_) return;
  plan_->toggle(id);
  publishPlan();
}

// planChanged is sent even if the plan placed no cut and the result is empty.
std::optional<std::string> SplitEditorModel::addCut(double t) {
  if (!plan_) return std::nullopt;
  auto id = plan_->addCut(t);
  publishPlan();
  return id;
}

std::optional<std::string> SplitEditorModel::addCutBeforeSegment(int index) {
  if (!plan_) return std::nullopt;
  auto id = plan_->addCutBeforeSegment(index);
  publishPlan();
  return id;
}

// Shows where the plan would snap the pointer's time, without changing the plan.
std::optional<double> SplitEditorModel::hoverBoundary() const {
  const auto t = hover_->time();
  if (!t || !plan_) return std::nullopt;
  return plan_->snap(*t);
}

std::optional<SplitBoundaryContext> SplitEditorModel::hoverContext() const {
  const auto boundary = hoverBoundary();
  if (!boundary || !plan_) return std::nullopt;
  return plan_->context(*boundary, kContextWords);
}

std::string SplitEditorModel::splitButtonTitle() const {
  return "Split into " + std::to_string(pieceCount());
}

std::vector<double> SplitEditorModel::cutTimes() const {
  return plan_ ? plan_->activeCutTimes() : std::vector<double>();
}

// No label without an archivable note, the same condition that keeps the choice off at the start.
std::optional<std::string> SplitEditorModel::archiveLabel() const {
  const auto note = target_.archivableNote();
  if (!note) return std::nullopt;
  return SplitFormat::archiveLabel(*note);
}

}  // namespace klovi::app
