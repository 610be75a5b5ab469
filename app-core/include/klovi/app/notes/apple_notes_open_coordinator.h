// app::AppleNotesOpenCoordinator: the one lane on which Apple Notes notes
// are opened. A request runs its work on a worker thread, one at a time;
// while one runs only the newest waiting request is kept (an older waiting
// one is dropped: neither its work nor its publish runs), and each finished
// request publishes its outcome on the main thread with the generation its
// caller gave it, so the caller can ignore an answer a later click has
// superseded.
//
// AppleNotesNoteOpen is the model the application asks to open an Apple
// Notes link: it numbers each request, folds the receipts journal on the
// lane to find the link's chain, opens it there with a NotesOpenHandler,
// and emits the outcome's sentence only for the newest request.
//
// Threading: submit() from any thread; publishes, and AppleNotesNoteOpen
// as a whole, on the thread of the QCoreApplication.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "klovi/app/notes/apple_events_notes_automation.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/notes/notes_open_handler.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class AppleNotesOpenCoordinator {
 public:
  using Work = std::function<NotesOpenOutcome(const NoteOpener::AppleNotesTarget&)>;
  using Publish = std::function<void(int64_t generation, const NotesOpenOutcome&)>;

  AppleNotesOpenCoordinator();

  // Returns at once. `publish` runs on the main thread.
  void submit(NoteOpener::AppleNotesTarget target, int64_t generation, Work work, Publish publish);

 private:
  struct Lane;
  std::shared_ptr<Lane> lane_;
};

class AppleNotesNoteOpen : public QObject {
  Q_OBJECT

 public:
  // `fs` and the automation's executor must outlive the object; the state
  // directory holds the receipts journal.
  AppleNotesNoteOpen(platform::FileSystem& fs, std::string stateDir, NotesAutomationGate gate,
                     std::shared_ptr<AppleEventsNotesAutomation> automation,
                     QObject* parent = nullptr);

  // Opens the note an Apple Notes show link names; false (nothing started)
  // when `url` is not such a link.
  bool open(const std::string& url);

 signals:
  // The newest request's outcome; `message` is empty once the note is shown.
  void opened(const klovi::app::NotesOpenOutcome& outcome, const QString& message);

 private:
  platform::FileSystem& fs_;
  std::string stateDir_;
  NotesAutomationGate gate_;
  std::shared_ptr<AppleEventsNotesAutomation> automation_;
  AppleNotesOpenCoordinator coordinator_;
  int64_t generation_ = 0;
};

}  // namespace klovi::app
