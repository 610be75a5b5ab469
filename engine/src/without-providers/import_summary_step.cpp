// The providers of an import's summary in a build without the on-device
// runner: none, so every import is delivered with the summary-failure block.
#include "import_summary.h"

namespace klovi::engine::internal {

summarize::Dispatcher summaryDispatcher(EngineServices&, const summarize::LogSink&) {
  return summarize::Dispatcher(summarize::Dispatcher::ProviderList{});
}

}  // namespace klovi::engine::internal
