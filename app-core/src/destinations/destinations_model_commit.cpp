// The destinations model's save: a fresh destination step takes the draft
// and commits it off the main thread, under the model's save guard.
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "env/main_thread.h"
#include "klovi/app/destinations/destinations_model.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"

namespace klovi::app {

// A refusal reaches done at once, before this call returns; otherwise done runs later on the main
// thread. The draft is applied to the step here, before the pool thread takes over, so later edits
// to the caller's draft don't affect this save.
void DestinationsModel::commit(const DestinationDraft& draft, platform::Services& sys,
                               std::shared_ptr<NotesFolderCheck> notesFolderCheck,
                               std::function<void(CommitResult)> done) {
  internal::requireMainThread("DestinationsModel::commit");
  auto guard = beginCommit();
  if (!guard) {
    done(std::unexpected(guard.error()));
    return;
  }
  // The guard ends on the main thread, where the flag it holds is read.
  auto held = std::make_shared<std::optional<CommitGuard>>(std::move(*guard));

  DestinationStep::Setup setup;
  setup.notesFolderCheck = std::move(notesFolderCheck);
  if (outbox_) {
    setup.outboxProfileIds = [reader = outbox_]() -> std::optional<std::set<std::string>> {
      auto snapshot = reader();
      // An unreadable outbox is passed on as nullopt, not as an empty set, which would claim that
      // no profile is owed anything.
      if (!snapshot) return std::nullopt;
      return snapshot->profileIds;
    };
  }
  setup.notionEnabled = [defaults = defaults_] {
    return defaults != nullptr && FeatureFlags::notionDestinationOverride(*defaults) == true;
  };
  auto step =
      std::make_shared<DestinationStep>(sys, seams_.refusals, env_, processEnv_, std::move(setup));
  draft.apply(*step);

  QPointer<DestinationsModel> self(this);
  QThreadPool::globalInstance()->start([self, step, held, done = std::move(done)]() mutable {
    auto committed = step->commit();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, held = std::move(held), done = std::move(done),
         committed = std::move(committed)]() mutable {
          // The order matters: rows are reloaded first so that done sees the saved state, and the
          // guard is released before done so that it can begin another save. If the model is gone,
          // the guard is still released but done is not called.
          if (self && committed) self->reload();
          held->reset();
          if (!self) return;
          if (committed) {
            done({});
          } else {
            done(std::unexpected(std::move(committed.error())));
          }
        },
        Qt::QueuedConnection);
  });
}

}  // namespace klovi::app
