// voice::QuickNotesInboxChain: a quick-notes inbox together with everything
// it stands on, as a window that shows the inbox makes one from the
// installation's paths alone: the store at the quick-notes folder, the
// delivery program's inserter for vault and folder notes, the Apple Notes
// and Notion router (only when a home folder is known), the deliverer over
// them, and the inbox over the same store and deliverer. The pieces are
// built once and owned by the chain.
//
// Threading: as QuickNotesInbox and QuickNoteDeliverer (any thread; every
// call blocks on the disk, a promotion also on the delivery). Made and
// destroyed on one thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/quick_notes_inbox.h"
#include "klovi/voice/quick_notes/vault_note_insertion.h"

namespace klovi::voice {

class QuickNotesInboxChain {
 public:
  struct Params {
    std::string configEnvPath;  // the settings file
    std::string cliBin;         // the delivery program
    std::string stateDir;       // empty: the delivery program's own default
    std::string home;           // empty: no Apple Notes or Notion routing
    std::string rootDir;        // the store's folder (AppEnvironment::quickNotesRootDir)
    platform::TimeZone timeZone = platform::TimeZone::utc();
    // Setting overrides, consulted before the settings file: the running
    // process's environment.
    std::map<std::string, std::string> processEnv;
    // The Notion destination flag and the summaries' flag; null: both off.
    app::UserDefaults* defaults = nullptr;
    // What the router is made of besides home, settings file, state folder
    // and overrides (which the chain fills in from above): the Notes
    // automation, its gate and the Notion objects. Ignored without a home.
    app::QuickNoteSinksRouter::Live router;
  };

  // Builds the chain; nothing is read or written yet. `sys`, `refusals` and
  // everything `params` points at must outlive the chain.
  QuickNotesInboxChain(Params params, const platform::Services& sys, library::RefusalLog& refusals);
  QuickNotesInboxChain(const QuickNotesInboxChain&) = delete;
  QuickNotesInboxChain& operator=(const QuickNotesInboxChain&) = delete;

  QuickNotesInbox& inbox() { return *inbox_; }
  const QuickNoteStore& store() const { return *store_; }
  QuickNoteDeliverer& deliverer() { return *deliverer_; }
  // The deliverer's Apple Notes and Notion routing; none without a home.
  const app::QuickNoteAppleNotesRouting* routing() const { return router_ ? &*router_ : nullptr; }

 private:
  std::unique_ptr<QuickNoteStore> store_;
  std::unique_ptr<QuickNoteDeliveryInserter> inserter_;
  std::optional<app::QuickNoteSinksRouter> router_;
  std::unique_ptr<QuickNoteDeliverer> deliverer_;
  std::unique_ptr<QuickNotesInbox> inbox_;
};

}  // namespace klovi::voice
