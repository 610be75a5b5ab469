// CleanupRunner: one run of the `cleanup` verb: resolve the provider as a
// summary does (LLM_PROVIDER through the Dispatcher), clean the note with
// that provider's TextCleanup step, hand the cleaned text to `emit`, and
// answer the process exit status.
//
// Diagnostic lines ("cleanup: ..." without line end) go to the log sink;
// `emit` receives nothing but the cleaned text with one trailing line feed,
// and only on success. The runner writes no file.
//
// A plain value; run() may be called from any thread and blocks until the
// step's requests or generation are done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/llm_runner.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize {

class CleanupRunner {
 public:
  using Emit = std::function<void(std::string_view text)>;

  // Exit statuses of run().
  static constexpr std::int32_t kCleaned = 0;
  static constexpr std::int32_t kNoProvider = 2;
  static constexpr std::int32_t kEmptyInput = 3;
  static constexpr std::int32_t kNothingReturned = 5;

  // Requires: `transport` is not null. A null `localRunner` makes
  // "local-mlx" yield nothing.
  CleanupRunner(Dispatcher dispatcher, std::shared_ptr<const Transport> transport,
                std::shared_ptr<const LLMRunner> localRunner, Emit emit,
                LogSink log = standardErrorLog);

  // Cleans `input` with the settings of `env` and answers: kCleaned when the
  // text went to emit; kEmptyInput for blank input ("cleanup: empty input");
  // kNoProvider when the dispatcher resolves nothing ("cleanup: " and its
  // reason); kNothingReturned when the provider gave no usable text (the
  // "cleanup: provider <name> returned nothing (error_class=<word>)" line).
  // Every resolved run first logs "cleanup: provider=<name>
  // (requested=<LLM_PROVIDER or auto>)".
  [[nodiscard]] std::int32_t run(std::string_view input, const EnvMap& env) const;

  const Dispatcher& dispatcher() const { return dispatcher_; }
  const std::shared_ptr<const Transport>& transport() const { return transport_; }
  const std::shared_ptr<const LLMRunner>& localRunner() const { return localRunner_; }
  const Emit& emit() const { return emit_; }

 private:
  Dispatcher dispatcher_;
  std::shared_ptr<const Transport> transport_;
  std::shared_ptr<const LLMRunner> localRunner_;
  Emit emit_;
  LogSink log_;
};

}  // namespace klovi::summarize
