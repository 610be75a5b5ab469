// The two task shapes RecordingsHistoryModel uses in both of its sources:
// blocking work on the pool resumed on the main thread, and the click-time
// resolution of a row's note.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <memory>

#include "klovi/app/history/recordings_history_model.h"

namespace klovi::app {

template <typename Result>
void RecordingsHistoryModel::inBackground(std::function<Result()> work,
                                          std::function<void(Result)> then) {
  QPointer<RecordingsHistoryModel> self(this);
  QThreadPool* pool = shared_.pool != nullptr ? shared_.pool : QThreadPool::globalInstance();
  pool->start([self, work = std::move(work), then = std::move(then)]() mutable {
    auto result = std::make_shared<Result>(work());
    // The application object outlives every model; the model itself may be
    // gone by the time the call runs, and then the outcome is dropped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, then = std::move(then), result] {
          if (!self.isNull()) then(std::move(*result));
        },
        Qt::QueuedConnection);
  });
}

template <typename Value>
void RecordingsHistoryModel::atClick(const Entry& entry, const std::optional<std::string>& vault,
                                     Resolver<Value> resolver,
                                     std::function<void(std::optional<Value>)> done) {
  const std::string id = entry.id();
  const std::optional<std::string> moved = movedNoteOf(entry, vault);
  bool began = false;
  if (moved) {
    if (!beginActivity(klovi::app::HistoryRowActivity::findingNote, id)) {
      done(std::nullopt);
      return;
    }
    began = true;
  }
  if (noteMissing_.erase(id) > 0) emit stateChanged();
  inBackground<klovi::app::NoteAtClick<Value>>(
      [resolver = std::move(resolver), moved] { return resolver(moved); },
      [this, id, began, hadMoved = moved.has_value(),
       done = std::move(done)](klovi::app::NoteAtClick<Value> answer) {
        using Kind = typename klovi::app::NoteAtClick<Value>::Kind;
        if (began) endActivity(id);
        switch (answer.kind) {
          case Kind::ready:
            done(std::move(answer.value));
            return;
          case Kind::missing:
            noteMissing_[id] = answer.miss;
            emit stateChanged();
            break;
          case Kind::unavailable:
            if (hadMoved) {
              noteMissing_[id] = klovi::app::MovedNote::Miss::notFound;
              emit stateChanged();
            }
            break;
        }
        done(std::nullopt);
      });
}

}  // namespace klovi::app
