// destinations::DestinationCommitController: one destination save at a
// time for the screen that owns it (one per destination section, one per
// showing of the change-destination sheet), and the failure text of the
// last one. The save itself is DestinationsModel::commit's: the controller
// adds the screen's single flight (a second press while a save runs is
// nothing) and the sentence the screen shows when it is refused.
//
// The calling order is always: capture a draft with
// DestinationsModel::captureDraft, begin() (stop when it answers false),
// then run(); commit() does all three.
//
// Threading: main thread (the model's); `changed` is emitted there.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/destinations/destination_draft.h"
#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/platform/services.h"

namespace klovi::app {
class NotesFolderCheck;
}

namespace klovi::gui::destinations {

class DestinationCommitController : public QObject {
  Q_OBJECT

 public:
  // The failure text of a refusal that brings no sentence of its own.
  static constexpr std::string_view kCouldNotSave = "Klovi couldn't save that destination.";

  explicit DestinationCommitController(QObject* parent = nullptr) : QObject(parent) {}

  // True from begin() until the save it began has answered.
  bool committing() const { return committing_; }
  // The failure text of the last save; none after a success, and cleared
  // by the next begin() or by clearMessage().
  const std::optional<std::string>& message() const { return message_; }
  void clearMessage();

  // False (and nothing changes) while a save runs; otherwise committing
  // becomes true, the message is cleared and the answer is true.
  [[nodiscard]] bool begin();

  // Saves `draft` through `destinations` (DestinationsModel::commit with
  // `sys` and `notesFolderCheck`, which may be null) and calls `done` on
  // the main thread with whether it was saved. On a refusal the message
  // becomes the refusal's own sentence (describe()). Either way committing
  // is false again before `done` runs. Neither `done` nor the end of the
  // save comes when the model is gone first.
  // Requires: begin() answered true for this save; `destinations` and
  // `sys` outlive the save.
  void run(const klovi::app::DestinationDraft& draft, klovi::app::DestinationsModel& destinations,
           platform::Services& sys, std::shared_ptr<klovi::app::NotesFolderCheck> notesFolderCheck,
           std::function<void(bool saved)> done = {});

  // The whole order for what `step` has staged: false, with nothing
  // started, when the choice is incomplete (no draft) or a save runs;
  // otherwise run() with the draft, and true.
  bool commit(const klovi::app::DestinationStep& step, klovi::app::DestinationsModel& destinations,
              platform::Services& sys,
              std::shared_ptr<klovi::app::NotesFolderCheck> notesFolderCheck,
              std::function<void(bool saved)> done = {});

  // The sentence a refused save shows: the refusal's own description, or
  // kCouldNotSave when it has none.
  static std::string describe(const std::variant<klovi::app::DestinationsModel::Refusal,
                                                 klovi::app::DestinationStep::CommitError>& error);

  // What a destination step has staged, undone: no kind, vault, folder or
  // selections, create mode, the default pattern and running note.
  static void clearWizardStepStaging(klovi::app::DestinationStep& step);

 signals:
  // committing or the message changed.
  void changed();

 private:
  bool committing_ = false;
  std::optional<std::string> message_;
};

}  // namespace klovi::gui::destinations
