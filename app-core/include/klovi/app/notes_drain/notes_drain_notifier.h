// app::NotesDrainNotifier: turns a NotesDrainNotice into a user
// notification, posted by klovi-recorder's --notify mode so that it carries
// the recorder's identity and its click comes back to the application.
// The recorder is started straight from the install's bin/ (no opener in
// between), as a detached child that is reaped when it exits.
//
// Posting never fails the caller: a notice without a message, a missing
// recorder or a failed start loses the notification.
//
// Threading: post() is called from the drain's serial queue; launch() from
// any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/notes_drain/notes_drain_notification.h"
#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NotesDrainNotifier {
 public:
  // Starts the program at a path with the arguments; waits for nothing.
  using Launch = std::function<void(const std::string&, const std::vector<std::string>&)>;
  using ArtifactFacts =
      std::function<std::optional<NotesDrainNotification::DeliveredFacts>(const std::string&)>;

  // `fs` must outlive the notifier. `recorderApp`: klovi-recorder's path
  // (AppEnvironment::recorderApp()).
  NotesDrainNotifier(platform::FileSystem& fs, std::string recorderApp, Launch launch,
                     std::function<bool()> notionEnabled, ArtifactFacts artifactFacts)
      : fs_(&fs),
        recorderApp_(std::move(recorderApp)),
        launch_(std::move(launch)),
        notionEnabled_(std::move(notionEnabled)),
        artifactFacts_(std::move(artifactFacts)) {}

  // Runs recorderApp with "--notify", the title, the body and, when there
  // is one, the click target; nothing when the notice has no message or
  // nothing exists at recorderApp.
  void post(const NotesDrainNotice& notice) const;

  // A Launch that spawns the program with exactly `environment` (the
  // application's child environment, KLOVI_STATE_DIR included), standard
  // input and output on the null device and standard error on this
  // process's, and reaps it when it exits. A failed start is dropped.
  static Launch launcher(std::map<std::string, std::string> environment);

  // The facts of a delivered note from its artifact under <stateDir>'s
  // delivery/artifacts: whether its summary failed, and its statistics
  // line. An artifact that cannot be loaded gives none.
  static ArtifactFacts artifactFacts(platform::FileSystem& fs, const std::string& stateDir);

 private:
  platform::FileSystem* fs_;
  std::string recorderApp_;
  Launch launch_;
  std::function<bool()> notionEnabled_;
  ArtifactFacts artifactFacts_;
};

}  // namespace klovi::app
