/*
 * Opens Apple Notes links away from the main thread and reports the outcome back on it.
 * AppleNotesNoteOpen::open parses the link and submits two callbacks: work, which runs on a pool
 * thread, and publish, which is queued to the application's event loop. The coordinator runs one
 * request at a time and keeps only the newest one waiting. A generation number, raised with each
 * accepted link, lets publish drop an outcome that a later open has overtaken.
 */
#include "klovi/app/notes/apple_notes_open_coordinator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <mutex>
#include <optional>
#include <utility>

#include "env/main_thread.h"
#include "klovi/library/receipts_fold_reader.h"

namespace klovi::app {

// Held by shared pointer, also by the pool task, so it stays alive if the coordinator goes away
// during a drain. The lock guards pending and running.
struct AppleNotesOpenCoordinator::Lane {
  struct Request {
    NoteOpener::AppleNotesTarget target;
    int64_t generation = 0;
    Work work;
    Publish publish;
  };

  std::mutex lock;
  // A single slot, not a queue. If 2 and 3 are submitted while 1 runs, 3 replaces 2, whose work
  // and publish are never called.
  std::optional<Request> pending;
  bool running = false;

  static void drain(const std::shared_ptr<Lane>& lane) {
    for (;;) {
      Request request;
      {
        std::lock_guard held(lane->lock);
        // Emptiness is tested and running cleared under one lock. Otherwise a request submitted
        // between the two steps would see a running drain and be left waiting.
        if (!lane->pending) {
          lane->running = false;
          return;
        }
        request = std::move(*lane->pending);
        lane->pending.reset();
      }
      // Runs without the lock, so submit on the main thread is not held up by a slow request.
      NotesOpenOutcome outcome = request.work(request.target);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [publish = std::move(request.publish), generation = request.generation,
           outcome = std::move(outcome)] { publish(generation, outcome); },
          Qt::QueuedConnection);
    }
  }
};

AppleNotesOpenCoordinator::AppleNotesOpenCoordinator() : lane_(std::make_shared<Lane>()) {}

void AppleNotesOpenCoordinator::submit(NoteOpener::AppleNotesTarget target, int64_t generation,
                                       Work work, Publish publish) {
  {
    std::lock_guard held(lane_->lock);
    lane_->pending =
        Lane::Request{std::move(target), generation, std::move(work), std::move(publish)};
    if (lane_->running) return;
    lane_->running = true;
  }
  QThreadPool::globalInstance()->start([lane = lane_] { Lane::drain(lane); });
}

AppleNotesNoteOpen::AppleNotesNoteOpen(platform::FileSystem& fs, std::string stateDir,
                                       NotesAutomationGate gate,
                                       std::shared_ptr<AppleEventsNotesAutomation> automation,
                                       QObject* parent)
    : QObject(parent),
      fs_(fs),
      stateDir_(std::move(stateDir)),
      gate_(std::move(gate)),
      automation_(std::move(automation)) {}

// False means the text is no Apple Notes link. True means only that the request was submitted; the
// result comes through the opened signal.
bool AppleNotesNoteOpen::open(const std::string& url) {
  internal::requireMainThread("AppleNotesNoteOpen::open");
  auto target = NoteOpener::appleNotesTarget(url);
  if (!target) return false;
  const int64_t generation = ++generation_;
  // Captures copies and not this, since the object may be destroyed meanwhile. The file system is
  // the exception: it is a plain pointer and must outlive the work.
  auto work = [fs = &fs_, stateDir = stateDir_, gate = gate_,
               automation = automation_](const NoteOpener::AppleNotesTarget& wanted) {
    const library::ReceiptsFoldReader::Joins joins =
        library::ReceiptsFoldReader(*fs, stateDir).loadJoins();
    const library::DeliveryJoin* join = NotesOpenHandler::chain(wanted, joins);
    if (join == nullptr) return NotesOpenOutcome::notFound();
    const NotesOpenHandler handler(
        gate, automation, [automation](const std::string& id) { return automation->showNote(id); });
    return handler.open(wanted, *join);
  };
  QPointer<AppleNotesNoteOpen> self(this);
  auto publish = [self](int64_t done, const NotesOpenOutcome& outcome) {
    // If a second open raised generation_ to 2, the outcome of 1 is dropped here. The generation
    // may be read without a lock because publish runs on the main thread.
    if (!self || done != self->generation_) return;
    const std::optional<std::string> message = outcome.message();
    emit self->opened(outcome, message ? QString::fromStdString(*message) : QString());
  };
  coordinator_.submit(std::move(*target), generation, std::move(work), std::move(publish));
  return true;
}

}  // namespace klovi::app
