// app::FirstNoteStep: the walkthrough's last step, "firstNote". The user
// records a first meeting note with the normal record controls; the step
// reads the processing pipeline's run records (<state>/runs/*.json) and is
// satisfied once a recording that started after the step was created has
// been processed ("status":"ok") and no failure started after it. It then
// remembers where the note landed and helps the screen open it: a Markdown
// file inside the configured notes folder (as a file or in Obsidian), an
// Apple Notes note or a Notion page, each from the delivery receipts. A
// failed run blocks the step with the log to read until a later recording
// succeeds. Nothing is persisted: after a restart only recordings started
// after it count.
//
// Threading: no lock. probe() and the open helpers must not run at the same
// time; the landing look-ups read only the environment and the remembered
// marker and block on the receipts journal (run them off the main thread).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/onboarding/wizard_step.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class FirstNoteStep final : public WizardStep {
 public:
  static constexpr std::string_view kID = "firstNote";

  struct Landing {
    std::optional<std::string> title;
    std::string url;
    friend bool operator==(const Landing&, const Landing&) = default;
  };

  // Requires: the seams outlive the step.
  FirstNoteStep(AppEnvironment env, std::chrono::system_clock::time_point entryTime,
                platform::FileSystem& fs, platform::Environment& system,
                library::RefusalLog& refusals);

  std::string_view id() const override { return kID; }
  // satisfied, blocked (a failed run since the entry) or needsWork; see
  // the header's opening.
  StepOutcome probe() override;
  // Recording is the user's; nothing to do.
  [[nodiscard]] std::expected<void, StepError> work() override { return {}; }
  StepOutcome verify() override { return probe(); }

  // The marker of the recording in progress (<state>/recording-state's
  // "marker=" line); none when there is none.
  std::optional<std::string> liveMarker();
  // Whether the landed note is a regular ".md" file inside the configured
  // notes folder; recomputed and kept.
  bool revalidateCompletedNote();
  // file:// and obsidian://open links to the landed note when openable.
  std::optional<std::string> openableFileURL();
  std::optional<std::string> openableObsidianURL();
  // Where the completed recording landed in Apple Notes: a delivered join
  // with a note id, its show link; none otherwise.
  std::optional<Landing> appleNotesLanding();
  // Where it landed in Notion (none when Notion is off); the title is the
  // note artifact's.
  std::optional<Landing> notionLanding(bool notionEnabled);

  const std::optional<std::string>& completedNote() const { return completedNote_; }
  const std::optional<std::string>& completedMarker() const { return completedMarker_; }
  bool completedNoteIsOpenable() const { return completedNoteIsOpenable_; }

 private:
  AppEnvironment env_;
  std::chrono::system_clock::time_point entryTime_;
  platform::FileSystem& fs_;
  platform::Environment& system_;
  library::RefusalLog& refusals_;
  std::optional<std::string> completedNote_;
  std::optional<std::string> completedMarker_;
  bool completedNoteIsOpenable_ = false;
};

}  // namespace klovi::app
