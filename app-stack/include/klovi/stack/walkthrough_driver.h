// app::WalkthroughDriver: the walkthrough's flow as the application runs
// it, over the stack's walkthrough parts, with no screen: the flow's stored
// position turned into the state the walkthrough screens show, Continue and
// the permission re-checks run off the main thread, Back for review, the
// early model warm-up, finishing (into the destination) and starting again.
// The screens read its state and call its operations; it announces every
// change (changed, completedChanged), so a headless program or test drives
// the same walkthrough the window shows.
//
// Without a stack (no installation) every operation that needs one does
// nothing, and the state stays at the first step, not completed.
//
// Threading: main thread only (the thread of the QCoreApplication). The
// steps' work runs on the driver's workers, which publish back on it; the
// flow and its steps have no lock, so at most one of them runs at a time.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/app/onboarding/step_outcome.h"
#include "klovi/app/onboarding/warmup_state.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/stack/app_stack.h"
#include "klovi/stack/walkthrough.h"

namespace klovi::app {

class WalkthroughDriver : public QObject {
  Q_OBJECT

 public:
  // The walkthrough's steps are shown at indices 0 to kLastStepIndex.
  static constexpr int kLastStepIndex = 5;
  // The walkthrough's steps by index.
  static constexpr std::string_view kStepIDs[] = {"destination", "plugin",        "permissions",
                                                  "models",      "launchAtLogin", "firstNote"};
  static constexpr const char* kCompletedKey = "wizard.completed";
  static constexpr const char* kCurrentIndexKey = "wizard.currentIndex";

  // What the driver stands on; every reference must outlive the driver.
  struct Seams {
    // The stack whose walkthrough parts it drives; none: no installation.
    AppStack* stack;
    UserDefaults& defaults;
    platform::Services& sys;
    library::RefusalLog& refusals;
    // The process environment.
    std::map<std::string, std::string> environment;
    // Opens a link the way the desktop does; true when it was handed over.
    // None: nothing opens.
    std::function<bool(const std::string& url)> openLink = nullptr;
    // The process's Notes helper, which shows an Apple Notes folder at the
    // end; none: no folder is shown.
    std::shared_ptr<NotesHelperExecutor> notes = nullptr;
    // Run by resetWalkthrough once the steps are built afresh and the vault
    // adopted, before the position is published: what stands on the
    // destinations and settings the earlier run may have written.
    std::function<void()> rebuilt = nullptr;
  };

  explicit WalkthroughDriver(Seams seams, QObject* parent = nullptr);
  // Stops and waits for the running work (stopWork).
  ~WalkthroughDriver() override;

  // The position stored in the user defaults (completion, current index),
  // published with completedChanged; an index stored by a longer
  // walkthrough shows its last step.
  void restorePosition();
  // The running Continue or re-check stops at once (a test capture of the
  // permission check ends rather than recording on) and is waited for, as
  // is the folder opened at the end. Its result is never published.
  void stopWork();

  bool wizardCompleted() const { return wizardCompleted_; }
  int displayIndex() const { return displayIndex_; }
  // The id of the displayed step.
  std::string_view displayedStep() const { return kStepIDs[displayIndex_]; }
  // The outcome shown under the displayed step; none before any.
  const std::optional<StepOutcome>& lastOutcome() const { return lastOutcome_; }
  // True from a Continue until its result is published.
  bool isAdvancing() const { return isAdvancing_; }
  // True after Back, until the next Continue or a fresh start; while true,
  // nothing moves the display forward by itself.
  bool isReviewing() const { return isReviewing_; }
  // A stack, a step before the displayed one, and no Continue running.
  bool canGoBack() const;
  // Whether the destination step's Continue may be pressed, as of the last
  // Continue; the screens may set it.
  bool destinationContinueEnabled() const { return destinationContinueEnabled_; }
  void setDestinationContinueEnabled(bool enabled);

  // Continue: runs the flow forward on a worker (the steps block on files,
  // children and servers) and returns at once; the position, the outcome
  // and the completion are published on this thread, followed by changed.
  // A Continue while one runs does nothing.
  void advance();
  // Back one step for review (never before the first); the flow leaves its
  // completed state. Only while canGoBack.
  void back();
  // The displayed step `stepID` finished by itself: the display moves one
  // step on, the flow's position stays (the next Continue catches it up).
  // Nothing while reviewing or when another step is displayed.
  void autoAdvance(std::string_view stepID);
  // From the permissions step, while no Continue runs: the outstanding
  // warnings are acknowledged (stored) and Continue runs.
  void continuePastPermissions();
  // The guidance text the plug-in step shows inline; the screens set it.
  const std::optional<std::string>& pluginInlineGuidance() const { return pluginInlineGuidance_; }
  void setPluginInlineGuidance(std::optional<std::string> guidance);
  // Whether the step shows its blocked `guidance` inline already: for
  // "plugin" when it is the inline text, always for "firstNote", never for
  // the others. Needs no stack.
  bool inlineBlockedGuidanceShown(std::string_view stepID, std::string_view guidance) const;
  // From the last step only, while no Continue runs: the walkthrough is
  // completed.
  void finishWalkthrough();
  // The last step's "open my notes": finishes as finishWalkthrough does,
  // then opens the meeting destination with the seams' opener: an Obsidian
  // note folder as an obsidian:// link (Obsidian itself when no vault is
  // named or none is configured), a Notion destination's page while Notion
  // is on, a Markdown folder that exists as a file:// link, an Apple Notes
  // folder through the Notes helper (on a worker; a refusal opens nothing,
  // as no Notes application exists here). Never reports an error. Nothing
  // while a Continue runs.
  void finishWalkthroughAndOpenDestination();
  // Starts the walkthrough again from its first step: the flow's position
  // and completion, the permission step's stored answers and the cloud
  // summary check are forgotten, and the steps are built afresh; then the
  // vault is adopted and the destinations migrated as at start-up
  // (adoptVaultAndMigrateDestinations), the seams' `rebuilt` runs, the
  // record bar is dismissed, and the position, no longer completed, is
  // published. Nothing while a Continue or a recheck runs.
  void resetWalkthrough();
  // A single unambiguous Obsidian vault becomes the notes folder when none
  // is configured and no destinations file exists, and a configured notes
  // folder is turned into a destinations file when none exists. Needs the
  // stack.
  void adoptVaultAndMigrateDestinations();

  // The model warm-up. After a Continue that leaves an unfinished
  // walkthrough past its first step, the warm-up starts unless one has
  // started or the models step is already satisfied.
  void kickOffWarmupIfNeeded();
  // The models step's screen saw the warm-up end ready: Continue when the
  // flow stands at the models step, else the display moves past it.
  // Nothing while reviewing, while a Continue runs, or on another step.
  void modelsBecameReady();
  // At the window's appearance: the warm-up resumes when the models need
  // it, none has started in this process, and the walkthrough is complete
  // or once got past its first step.
  void resumeModelsOnLaunch();
  // The models step's warm-up; none without a stack.
  WarmupState* modelWarmup() const;

  // The permissions step's re-check: both acknowledgements are cleared, a
  // fresh test capture runs on a worker (seconds), and its verdict (or the
  // capture's refusal, as blocked) becomes lastOutcome; the flow's position
  // stays. Only on the permissions step, while isAdvancing (which it sets)
  // is false and no home re-check runs.
  void recheckPermissions();
  // The same from outside the walkthrough (the General tab): guarded by
  // recheckingPermissions (not the displayed step), its verdict goes to
  // homePermissionRecheck. Nothing while a Continue or the step's own
  // re-check runs.
  void recheckPermissionsFromHome();
  bool recheckingPermissions() const { return recheckingPermissions_; }
  const std::optional<StepOutcome>& homePermissionRecheck() const { return homePermissionRecheck_; }
  // The permissions step asks the recorder for the notification permission
  // again (on a worker, up to about 10 s) and shows the step's probe. Only
  // on the permissions step, while isAdvancing (which it sets) is false.
  void recheckNotificationStatus();

 Q_SIGNALS:
  // Any of the published members changed.
  void changed();
  // The completion was published (also when it stayed the same).
  void completedChanged();

 private:
  // Runs `work` on the walkthrough's worker (the slot of Continue) and
  // `publish` with its outcome on this thread, unless the steps were built
  // afresh meanwhile. The token is the worker's: stopped by stopWork.
  void runStepWork(std::function<StepOutcome(Walkthrough&, std::stop_token)> work,
                   std::function<void(StepOutcome)> publish);
  // Whether the permissions step, shown now, may take its worker for a
  // re-check (none runs, from the step or from home): then the driver is
  // advancing until the outcome is published.
  bool beginPermissionStepWork();
  void setCompleted(bool completed);
  void setDisplayIndex(std::int64_t index);
  bool openLink(const std::string& url);

  Seams seams_;
  bool wizardCompleted_ = false;
  int displayIndex_ = 0;
  std::optional<StepOutcome> lastOutcome_;
  bool isAdvancing_ = false;
  bool isReviewing_ = false;
  bool destinationContinueEnabled_ = false;
  std::optional<std::string> pluginInlineGuidance_;
  bool recheckingPermissions_ = false;
  std::optional<StepOutcome> homePermissionRecheck_;
  // The running (or last) Continue or re-check, the home re-check, and an
  // Apple Notes folder opened at the end.
  std::jthread advanceWorker_;
  std::jthread homeRecheckWorker_;
  std::jthread folderOpenWorker_;
};

}  // namespace klovi::app
