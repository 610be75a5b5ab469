// The steps of `import apply` after the delivery (import_apply.cpp): the
// delivery line, the result observer, the failure sidecar, the archive of
// the original, the usage-ledger line and the result line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import_verbs.h"
#include "klovi/engine/import_delivery.h"
#include "klovi/engine/import_run_identity.h"
#include "klovi/platform/time_zone.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine::internal {

// The current time of the run, and its texts in the system's time zone.
class ApplyClock {
 public:
  explicit ApplyClock(EngineServices& services);
  std::chrono::system_clock::time_point instant();
  const platform::TimeZone& zone() const { return zone_; }
  // The current time as `pattern` ("yyyy-MM-dd HH:mm:ss").
  std::string text(std::string_view pattern);

 private:
  platform::Clock& clock_;
  platform::TimeZone zone_;
};

// The last component of `path` without its extension.
std::string stemOf(std::string_view path);

// What the flow has once the note is delivered. References live as long as
// the flow.
struct AppliedImport {
  const Manifest& manifest;
  delivery::ArtifactKind kind;
  const std::optional<ImportRunIdentity>& identity;
  const std::optional<std::string>& inputPath;
  const std::string& original;  // the input as read, for the archive
  const std::string& title;
  const std::string& format;
  const ImportSummary& summary;
  const ImportDelivery::Outcome& outcome;
  const std::vector<Segment>& segments;
};

// Steps 17 on: answers 0 (nothing after the delivery fails the import).
int finishImport(const AppliedImport& applied, bool usageLine, const ImportResultObserver& observer,
                 ApplyClock& now, EngineServices& services, EngineIo& io);

}  // namespace klovi::engine::internal
