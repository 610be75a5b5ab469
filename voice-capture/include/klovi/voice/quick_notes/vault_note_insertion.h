// voice::QuickNoteDeliveryInserter: the NoteInserting that puts a quick
// note into a vault or folder note through the delivery program `klovi`:
// the entry becomes a stored artifact of kind "quick-note", which the
// program appends to the target note, at the quick-note destination's
// profile when the routing names one. With quick notes routed to Apple
// Notes or Notion it refuses at once and starts nothing.
//
// Threading: the inserter's fields are fixed; noteInsert() blocks on the
// delivery program (never call it on the main thread). Calls may overlap;
// the deliverer serialises its appends.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/voice/quick_notes/vault_appender.h"

namespace klovi::voice {

class QuickNoteDeliveryInserter final : public NoteInserting {
 public:
  struct Params {
    std::string cliBin;                             // the delivery program
    std::string configEnvPath;                      // the settings file
    std::string stateDir;                           // empty: the program's own default
    std::string home;                               // empty: no routing check, no profile named
    std::map<std::string, std::string> processEnv;  // setting overrides
    // The Notion destination flag and the routing summaries' flag (null:
    // off).
    app::UserDefaults* defaults = nullptr;
    // The limit of each run of the program, in seconds.
    double timeout = app::DeliveryClient::kTimeout;
    // Default: the seams' clock; an upper-case UUID from the seams' random
    // source.
    std::function<Instant()> now;
    std::function<std::string()> newID;
  };

  // The seams and `refusals` must outlive the inserter.
  QuickNoteDeliveryInserter(Params params, platform::FileSystem& fs, platform::Environment& system,
                            platform::Clock& clock, platform::Random& random,
                            library::RefusalLog& refusals);

  // Refusals without a run: insertFailed(target, ...) while quick notes go
  // to Apple Notes or Notion. Otherwise `artifact create` of kind
  // "quick-note" titled after the target's file name (captured at
  // `capturedAt`, else now), then `deliver --operation=append
  // --target-note=<target>` (at the quick-note profile when the routing
  // names a file-family one); the delivery client's error of the first
  // that fails. A created artifact whose delivery failed stays stored.
  [[nodiscard]] std::expected<void, NoteInsertError> noteInsert(
      const std::string& target, const std::string& body,
      std::optional<Instant> capturedAt) override;

 private:
  Params params_;
  platform::FileSystem& fs_;
  platform::Environment& system_;
  platform::Clock& clock_;
  library::RefusalLog& refusals_;
  std::unique_ptr<app::DeliveryClient> client_;
};

}  // namespace klovi::voice
