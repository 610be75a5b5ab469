// The on-device language-model runner of the verbs that summarize
// (`summarize`, `import`): llama.cpp on a GGUF model from the hub cache. A
// model missing from the cache is downloaded from the model hub on first
// use (through the engine's HTTP client), watched for the partial files it
// leaves behind. Shared by the entry only; not part of a build without the
// on-device runner.
//
// Threading: the runner serialises its own generations.
#pragma once

#include <memory>

#include "engine_entry.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize_local/mlx_llm_runner.h"

namespace klovi::engine::internal {

// `services` must outlive the runner; `log` receives its lines.
std::shared_ptr<summarize::MLXLLMRunner> onDeviceRunner(EngineServices& services,
                                                        const summarize::LogSink& log);

}  // namespace klovi::engine::internal
