/*
 * Builds the quick-note objects in dependency order: the store, the inserter and an optional
 * router, then the deliverer, and last the inbox, which takes the deliverer as its promoter.
 * Deliverer and inbox receive raw pointers to one store owned here, so replacing store_ later
 * would leave both dangling.
 */
#include "klovi/voice/quick_notes/quick_notes_inbox_chain.h"

#include <utility>

namespace klovi::voice {

QuickNotesInboxChain::QuickNotesInboxChain(Params params, const platform::Services& sys,
                                           library::RefusalLog& refusals) {
  store_ = std::make_unique<QuickNoteStore>(params.rootDir, params.timeZone, sys.fs, sys.random);
  QuickNoteDeliveryInserter::Params inserter;
  // Copied, not moved: the router, deliverer and inbox setup below read several of these params
  // again.
  inserter.cliBin = params.cliBin;
  inserter.configEnvPath = params.configEnvPath;
  inserter.stateDir = params.stateDir;
  inserter.home = params.home;
  inserter.processEnv = params.processEnv;
  inserter.defaults = params.defaults;
  inserter_ = std::make_unique<QuickNoteDeliveryInserter>(std::move(inserter), sys.fs, sys.env,
                                                          sys.clock, sys.random, refusals);
  // With an empty home router_ stays unset, and the inserter, deliverer and inbox are still built.
  if (!params.home.empty()) {
    app::QuickNoteSinksRouter::Live parts = std::move(params.router);
    // These assignments overwrite whatever the caller put in the same fields of params.router, so
    // router and inserter work from the same paths, environment and defaults.
    parts.home = params.home;
    parts.configEnvPath = params.configEnvPath;
    parts.stateDir = params.stateDir;
    parts.processEnv = params.processEnv;
    parts.defaults = params.defaults;
    parts.refusals = &refusals;
    router_.emplace(app::QuickNoteSinksRouter::live(std::move(parts), sys));
  }
  // The two now callbacks outlive this constructor, so they capture this pointer by value; the
  // clock must outlive them.
  platform::Clock* clock = &sys.clock;
  // Must follow the router block, since routing() is evaluated here, once.
  deliverer_ = std::make_unique<QuickNoteDeliverer>(
      QuickNoteDeliverer::Deps{.store = store_.get(),
                               .inserter = inserter_.get(),
                               .routing = routing(),
                               .configEnvPath = params.configEnvPath,
                               .processEnv = params.processEnv,
                               .fs = &sys.fs,
                               .system = &sys.env,
                               .refusals = &refusals,
                               .timeZone = params.timeZone,
                               .now = [clock] { return clock->now(); },
                               .random = &sys.random});
  inbox_ = std::make_unique<QuickNotesInbox>(
      QuickNotesInbox::Deps{.store = store_.get(),
                            .promoter = deliverer_.get(),
                            .fs = &sys.fs,
                            .setting = QuickNotesInbox::settingsLookup(
                                params.configEnvPath, params.processEnv, sys.fs, sys.env, refusals),
                            .timeZone = params.timeZone,
                            .now = [clock] { return clock->now(); },
                            .random = &sys.random});
}

}  // namespace klovi::voice
