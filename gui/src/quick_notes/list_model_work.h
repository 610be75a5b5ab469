// The list model's blocking work: run on its pool, the result handed back
// on the main thread, and dropped there when the model went meanwhile.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <utility>

#include "klovi/gui/quick_notes/quick_notes_list_model.h"

namespace klovi::gui::quick_notes {

template <typename Result>
void QuickNotesListModel::offMain(std::function<Result()> work, std::function<void(Result)> then,
                                  QThreadPool* on) {
  // The pointer is only read on the main thread; the work itself never
  // touches the model.
  QPointer<QuickNotesListModel> self(this);
  (on != nullptr ? on : deps_.pool)->start([work = std::move(work), then = std::move(then), self] {
    Result result = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, then, result = std::move(result)] {
          if (self) then(result);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace klovi::gui::quick_notes
