// app::RecordBarModel: the one source of truth for the meeting recording
// that the record bar and the rail's record button show. While a view shows
// it, it reads the state folder once a second and publishes a
// RecordBarState; it starts and stops recordings through the recorder
// scripts, keeps the message of the last failed action, and stops a live
// recording at quit. The status files it reads are written by the bundle's
// scripts, never by the application (FORMAT.md of library/ and app-core/).
//
// Threading: an object of the main thread (the QCoreApplication's); every
// instance call and every signal happens there. The scripts run on worker
// threads and their results come back by queued call. The destination and
// note look-ups run on the model's own readers, which read through the
// seams: destroying the model waits for a look-up under way (its result is
// dropped), so the seams need outlive only the model. The static readers
// are pure and may run on any thread.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/record_bar/record_bar_state.h"
#include "klovi/app/recording/recorder_control_client.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {

// What a record bar model works with beyond the seams; each is optional.
// The user defaults (which say whether Notion is offered) must outlive the
// model.
struct RecordBarCollaborators {
  std::shared_ptr<RecorderControlClient> control = nullptr;
  std::shared_ptr<DeliveryClient> delivery = nullptr;
  std::shared_ptr<NotesFolderCheck> notesFolderCheck = nullptr;
  std::shared_ptr<NotesFolderLookup> notesFolderLookup = nullptr;
  UserDefaults* defaults = nullptr;
};

class RecordBarModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString actionError READ actionErrorText NOTIFY actionErrorChanged)

 public:
  // The seams the model and its default clients use; each must outlive the
  // model and any command or refresh it started.
  struct Seams {
    platform::FileSystem& fs;
    platform::Environment& system;
    platform::Clock& clock;
    platform::TimeZone zone;  // the system's zone, for recording-state's start time
    // Where refused settings-file keys are reported.
    library::RefusalLog& refusals;
  };

  static constexpr double kStallGrace = 120;
  static constexpr double kPollInterval = 1.0;
  static constexpr const char* kPipelineFailureMessage =
      "The recording pipeline reported a failure.";
  static constexpr const char* kStalledPipelineMessage =
      "No progress reported. The pipeline may have been interrupted.";
  static constexpr const char* kStillRecordingMessage =
      "The recording could not be stopped and is still running. Try Stop again, or quit again "
      "and choose Keep recording.";

  using Collaborators = RecordBarCollaborators;

  static constexpr const char* kNoMeetingDestination = "No meeting destination is configured.";
  static constexpr const char* kUnresolvedNote =
      "Couldn't resolve the note. Open it from the Recordings tab.";
  static constexpr const char* kNoteOpenFailed =
      "Couldn't open the note. Open it from the Recordings tab.";

  // A missing `control` runs bin/record-start and bin/record-stop under
  // env.repoRoot; a missing `delivery` runs env.cliBin() with a 10-s limit.
  RecordBarModel(AppEnvironment env, Seams seams, RecordBarCollaborators with = {},
                 QObject* parent = nullptr);
  ~RecordBarModel() override;

  const RecordBarState& state() const { return state_; }
  const std::optional<RecordBarDestination>& destination() const { return destination_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& actionError() const { return actionError_; }
  QString actionErrorText() const;
  const std::string& stateDir() const { return env_.stateDir; }
  const std::optional<std::string>& watchedMarker() const { return watchedMarker_; }
  bool isPolling() const { return timer_ != nullptr; }

  // How long to wait for a run's outcome after progress stops, in seconds.
  double stallGrace = kStallGrace;

  // Reads the status files and publishes the state (always, even an equal
  // one). `now`: seconds since 1970.
  void tick(double now);
  // A view that shows the model calls startPolling() when it comes on
  // screen and stopPolling() when it leaves; a 1-s timer runs while at
  // least one view asked.
  void startPolling();
  void stopPolling();

  // Runs the start (stop) script unless a command is running; its failure,
  // or a warning that contradicts the state afterwards, lands in
  // actionError(). `done` runs on the main thread when it has ended (at
  // once when the call had no effect).
  void startRecording(std::function<void()> done = nullptr);
  void stopRecording(std::function<void()> done = nullptr);
  // Waits for a running start or stop, stops, and answers (on the main
  // thread) whether no meeting recording is live afterwards.
  void stopForQuit(std::function<void(bool)> done);
  // Runs `done` on the main thread once no start or stop command runs (at
  // once when none does).
  void settleInFlight(std::function<void()> done);
  // Whether recording-state names a live recording now.
  bool meetingRecordingLive();
  // The user dismisses the bar's outcome.
  void dismiss();

  // Reads where the next meeting note goes and publishes it as
  // destination(); `done` runs on the main thread once it is current. A call
  // during a refresh only makes that refresh read once more.
  void refreshDestination(std::function<void()> done = nullptr);
  // The note of a completed run as a URL (the delivered note through the
  // delivery program, its Notion page, else the run's note file), or none
  // with kUnresolvedNote in actionError(); none without a change when the
  // state is not completed. `done` runs on the main thread.
  void openNoteURL(std::function<void(std::optional<std::string>)> done);
  // Opening the URL failed: kNoteOpenFailed.
  void noteOpenFailed();
  // The failed run whose log lines to show; none unless the state is
  // failed and a run is watched.
  std::optional<TranscribeLogSubject> logSubject() const;

  // The run file of a recording `marker`; none for another marker shape, a
  // missing or malformed file, one without "status", or one naming another
  // marker.
  static std::optional<RecordBarRun> readRunArtifact(platform::FileSystem& fs,
                                                     const std::string& stateDir,
                                                     const std::string& marker);
  // "05:07" under an hour, "1:02:03" from an hour on; negative counts as 0.
  static std::string formatElapsed(std::int64_t seconds);
  static std::string message(const RecorderControlError& error);

 signals:
  void stateChanged();
  void destinationChanged();
  void busyChanged();
  void actionErrorChanged();

 private:
  enum class Command { start, stop };
  void run(Command command, std::function<void()> done);
  void finish(Command command, std::expected<std::string, RecorderControlError> result);
  void setBusy(bool busy);
  void setActionError(std::optional<std::string> message);
  void setState(RecordBarState state);
  double now() const;
  void readDestination();
  // What work on a worker thread needs, copied so that it never reaches
  // back into the model (which may be gone before the work ends).
  struct Work {
    AppEnvironment env;
    Seams seams;
    std::shared_ptr<DeliveryClient> delivery;
    std::shared_ptr<NotesFolderCheck> notesFolderCheck;
    std::shared_ptr<NotesFolderLookup> notesFolderLookup;
  };
  Work work() const;
  static RecordBarDestination destinationFor(const Work& work, bool notionEnabled);
  static std::optional<std::string> resolveNote(const Work& work, const RecordBarRun& run,
                                                bool notionEnabled,
                                                const std::map<std::string, std::string>& env);
  std::map<std::string, std::string> childEnvironment() const;

  AppEnvironment env_;
  Seams seams_;
  std::shared_ptr<RecorderControlClient> control_;
  std::shared_ptr<DeliveryClient> delivery_;
  std::shared_ptr<NotesFolderCheck> notesFolderCheck_;
  std::shared_ptr<NotesFolderLookup> notesFolderLookup_;
  UserDefaults* defaults_;
  RecordBarState state_;
  std::optional<RecordBarDestination> destination_;
  bool busy_ = false;
  std::optional<std::string> actionError_;
  std::optional<std::string> watchedMarker_;
  std::optional<double> waitingSince_;
  QTimer* timer_ = nullptr;
  int pollObservers_ = 0;
  std::vector<std::function<void()>> settleWaiters_;
  bool destinationRefreshInFlight_ = false;
  bool destinationRefreshPending_ = false;
  std::vector<std::function<void()>> destinationWaiters_;
  // The look-ups that read through seams_; joined by the destructor.
  QThreadPool readers_;
};

}  // namespace klovi::app
