// app::SplitEditorModel: the state behind the split sheet of one recording.
// It loads the transcript and the engine's proposed cuts into a SplitPlan,
// lets the user switch proposed cuts on and off and place or remove cuts of
// their own (on the timeline bar or on the boundary rows between segments),
// keeps the hover line and the scroll focus of the transcript list, and
// derives what the sheet shows and what the split run needs: the pieces,
// the button title, the active cut times and the archive switch. Starting
// the split is SplitRunRegistry's business.
//
// The phase moves forward once: loading, then ready (a plan with at least
// one boundary), nothingToSplit (no boundary) or unreadable (no segments).
// Edits need a plan; each edit publishes the plan, changed or not.
//
// Threading: main thread only (the QCoreApplication's). load() asks the
// engine and reads the transcript file on a worker thread; its answer comes
// back by queued call. Destroying the model abandons a running load (its
// candidates run is killed) and waits for its worker.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/split_hover.h"
#include "klovi/app/history/split_plan.h"
#include "klovi/app/history/split_target.h"
#include "klovi/app/history/split_viewport.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

// A request to scroll the transcript list to a segment; every request has a
// new serial, so asking for the same segment again is still a change.
struct SplitFocus {
  int segment = 0;
  int serial = 0;

  friend bool operator==(const SplitFocus&, const SplitFocus&) = default;
};

class SplitEditorModel : public QObject {
  Q_OBJECT

 public:
  enum class Phase { loading, ready, unreadable, nothingToSplit };

  // How long the engine may look for cut points before the transcript file
  // is read instead.
  static constexpr double kCandidatesTimeout = 120;
  // Words shown either side of the hovered boundary.
  static constexpr int kContextWords = 6;

  // `actions` runs the engine's candidate search; `fs` reads the transcript
  // file. `fs` must outlive the model; `actions` is shared with the load.
  SplitEditorModel(SplitTarget target, std::shared_ptr<const HistoryActions> actions,
                   platform::FileSystem& fs, QObject* parent = nullptr);
  ~SplitEditorModel() override;

  Phase phase() const { return phase_; }
  const std::optional<SplitPlan>& plan() const { return plan_; }
  const std::optional<SplitFocus>& focus() const { return focus_; }
  bool archiveOriginal() const { return archiveOriginal_; }
  void setArchiveOriginal(bool archive);
  SplitHover& hover() { return *hover_; }
  SplitViewport& viewport() { return *viewport_; }
  const SplitTarget& target() const { return target_; }

  // Fills the plan and moves the phase on: the engine's answer (within
  // kCandidatesTimeout) with its segments, else the transcript file's
  // segments without proposed cuts. `done` runs on the main thread when the
  // load has ended: at once when there is nothing to load (a plan exists or
  // the phase has moved on), with the running load's end when one runs; it
  // does not run for a load that was cancelled. Never blocks.
  void load(std::function<void()> done = nullptr);
  // Abandons a running load: the phase stays loading with no plan, and a
  // later load() starts afresh. Never blocks.
  void cancelLoad();

  // A click on the timeline bar at `t` seconds with a tolerance of `slop`
  // seconds: the nearest cut within it is toggled, else a cut is placed at
  // the nearest boundary; either way the list is focused on the segment at
  // that cut.
  void clickBar(double t, double slop);
  // A click on the boundary row before segment `index`: its cut is
  // toggled, else a cut is placed there. The focus stays.
  void clickBoundary(int index);
  void setCut(const std::string& id, bool isOn);
  void remove(const std::string& id);
  void toggle(const std::string& id);
  // The id of the cut now on at the boundary nearest `t`, or none.
  std::optional<std::string> addCut(double t);
  // The id of the cut now on before segment `index`, or none.
  std::optional<std::string> addCutBeforeSegment(int index);

  std::optional<double> hoverTime() const { return hover_->time(); }
  void setHoverTime(std::optional<double> t) { hover_->setTime(t); }
  // The boundary a click at the hovered time would cut at.
  std::optional<double> hoverBoundary() const;
  // The kContextWords words either side of hoverBoundary().
  std::optional<SplitBoundaryContext> hoverContext() const;

  int pieceCount() const { return plan_ ? plan_->pieceCount() : 1; }
  bool canSplit() const { return plan_ && plan_->pieceCount() > 1; }
  // "Split into <pieceCount>".
  std::string splitButtonTitle() const;
  // What the split run receives: the plan's active cut times.
  std::vector<double> cutTimes() const;
  bool canArchive() const { return target_.archivableNote().has_value(); }
  // "Archive “<note name>”" for an archivable note; none otherwise.
  std::optional<std::string> archiveLabel() const;

 signals:
  void phaseChanged();
  void planChanged();
  void focusChanged();
  void archiveOriginalChanged();

 private:
  struct Loaded;
  void finishLoad(int generation, std::shared_ptr<Loaded> loaded);
  void setPhase(Phase phase);
  void publishPlan();
  void reveal(double t);

  SplitTarget target_;
  std::shared_ptr<const HistoryActions> actions_;
  platform::FileSystem& fs_;
  Phase phase_ = Phase::loading;
  std::optional<SplitPlan> plan_;
  std::optional<SplitFocus> focus_;
  int focusSerial_ = 0;
  bool archiveOriginal_ = false;
  SplitHover* hover_;
  SplitViewport* viewport_;
  // The running load: its number (a cancelled or finished load's answer is
  // dropped), its stop and what to call when it ends.
  int loadGeneration_ = 0;
  bool loading_ = false;
  std::stop_source loadStop_;
  std::vector<std::function<void()>> loadDone_;
  std::vector<std::stop_source> allLoads_;
  std::unique_ptr<internal::ThreadSet> threads_;
};

}  // namespace klovi::app
