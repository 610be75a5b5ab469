// The providers of an import's summary in a build with the on-device
// runner.
#include <memory>

#include "klovi/engine/internal/import_summary.h"
#include "klovi/engine/internal/on_device_runner.h"
#include "klovi/engine/internal/verb_sessions.h"
#include "klovi/platform/http_client.h"
#include "klovi/summarize/url_session_transport.h"

namespace klovi::engine::internal {

summarize::Dispatcher summaryDispatcher(EngineServices& services, const summarize::LogSink& log) {
  // The engine's client outlives the run: shared without owning.
  std::shared_ptr<platform::HttpClient> http(std::shared_ptr<void>(), &services.http);
  auto transport =
      std::make_shared<summarize::URLSessionTransport>(summarizeSession(), std::move(http));
  return summarize::Dispatcher(std::move(transport), onDeviceRunner(services, log));
}

}  // namespace klovi::engine::internal
