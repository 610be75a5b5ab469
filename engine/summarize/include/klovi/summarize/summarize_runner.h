// SummarizeRunner: one run of the engine's `summarize` verb, from the
// transcript the command line has read to the verb's exit status. It
// resolves the provider, has the templated summary write the summary block,
// retries once on the on-device provider after another provider's failure,
// keeps the summary-failure sidecar in step with the outcome, hands the
// structured-notes status envelope to the caller's sink, emits the block and
// passes the two breadcrumb lines on.
//
// Progress and failure lines ("summarize: ...") go to `log` (standard error
// for the verb); the block goes to `emit` only, and only on status 0.
//
// A value holding collaborators; no state is kept between runs. run() blocks
// until every generation is done; concurrent runs share only the dispatcher,
// which is immutable.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/structured/structured_envelope.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/failure_detail.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/structured_extraction.h"
#include "klovi/summarize/template_stores.h"

namespace klovi::summarize {

class SummarizeRunner {
 public:
  using TextSink = std::function<void(std::string_view text)>;
  using EnvelopeSink = std::function<void(const structured::StructuredEnvelope&)>;
  // The machine's physical memory in bytes.
  using MemorySource = std::function<std::uint64_t()>;

  // The run's exit statuses.
  static constexpr int kSummaryPrinted = 0;
  static constexpr int kNoProvider = 2;
  static constexpr int kEmptyTranscript = 3;
  static constexpr int kNoSummary = 5;

  // The sidecar is written through `fs` and stamped with `clock`'s wall
  // time (Sidecar::timestamp); both must outlive the runner. `emit`
  // receives the summary block and one line feed; `breadcrumb` receives
  // each breadcrumb line without a line feed. Requires: both functions are
  // callable.
  SummarizeRunner(Dispatcher dispatcher, platform::Clock& clock, platform::FileSystem& fs,
                  TextSink emit, TextSink breadcrumb);

  // Where the "summarize: " lines and the templated runs' lines go
  // (standard error unless set), and the physical-memory reading (the
  // machine's unless set).
  void setLog(LogSink log) { log_ = std::move(log); }
  void setMemorySource(MemorySource memory) { memory_ = std::move(memory); }

  // Runs one summary of `transcript` under `resolved`'s template with the
  // environment `env`; `request` asks for structured notes, whose envelope
  // goes to `onStructured`. Returns kSummaryPrinted, kNoProvider (no
  // provider could be resolved), kEmptyTranscript (nothing but white space)
  // or kNoSummary (no summary came, after the on-device fallback when one
  // was tried). Never fails otherwise: a sidecar that cannot be written is
  // logged and leaves the status as it is.
  int run(std::string_view transcript, const TemplateStores::Resolved& resolved, const EnvMap& env,
          const std::optional<StructuredExtraction::Request>& request,
          const std::optional<std::string>& instructions, const EnvelopeSink& onStructured) const;

  // "provider <name> returned no summary", followed for the three reasoning
  // details by the sentence that says what to try instead, and for a call
  // refused before any request (preflight) of a cloud or local-server
  // provider by the settings it lacks (`errorClass` tells a missing setting
  // from a malformed one).
  static std::string noSummaryMessage(std::string_view provider,
                                      const std::optional<FailureDetail>& detail,
                                      std::optional<ErrorClass> errorClass = std::nullopt);

 private:
  Dispatcher dispatcher_;
  platform::Clock& clock_;
  platform::FileSystem& fs_;
  TextSink emit_;
  TextSink breadcrumb_;
  LogSink log_ = standardErrorLog;
  MemorySource memory_;
};

}  // namespace klovi::summarize
