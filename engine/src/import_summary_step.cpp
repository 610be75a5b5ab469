// The providers of an import's summary in a build with the on-device
// runner.
#include <memory>

#include "import_summary.h"
#include "klovi/summarize/url_session_transport.h"
#include "on_device_runner.h"
#include "verb_sessions.h"

namespace klovi::engine::internal {

summarize::Dispatcher summaryDispatcher(EngineServices& services, const summarize::LogSink& log) {
  auto transport = std::make_shared<summarize::URLSessionTransport>(services.http, services.clock,
                                                                    summarizeSession());
  return summarize::Dispatcher(std::move(transport), onDeviceRunner(services, log));
}

}  // namespace klovi::engine::internal
