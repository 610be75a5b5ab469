// StructuredExtraction: the one extra model request after a summary that
// asks for the transcript's decisions and action items as strict JSON, and
// turns whatever comes back into a status envelope (ok, empty, failed or
// skipped).
//
// It does not decide whether extraction runs (the summary assembly applies
// those gates), places no sections and writes no files: its only effects are
// the provider request and two log lines.
//
// Threading: run() may be called from any thread; it blocks while the
// provider works. Request and Input are plain values (Input refers to its
// caller's objects, which must outlive the call).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "klovi/structured/structured_envelope.h"
#include "klovi/structured/transcript_grounding_context.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/structured_model_floor.h"
#include "klovi/summarize/summarize_provider.h"

namespace klovi::summarize {

class StructuredExtraction {
 public:
  StructuredExtraction() = delete;

  // What the engine's verbs pass: seconds the on-device provider may wait
  // for the model lock, and seconds the whole extraction request may take.
  static constexpr double defaultLockTimeout = 5.0;
  static constexpr double defaultRequestDeadline = 120.0;

  struct Input;

  // The failure of a `perform` replacement: the unqualified name of the
  // error's type (what the assembly's log line shows) and a text for people.
  struct Error {
    std::string typeName;
    std::string message;
  };

  // The settings of the extractions of one summary run; built once by the
  // verb and carried unchanged in the run's extraction plan.
  struct Request {
    // How evidence quotes are attributed to speakers and stamps.
    structured::TranscriptGroundingContext context{};
    double lockTimeout = defaultLockTimeout;
    double requestDeadline = defaultRequestDeadline;
    std::uint64_t physicalMemory = 0;  // bytes; for the model floor
    // Writes the recovery breadcrumb with the summary block before
    // extraction starts. Empty: no breadcrumb.
    std::function<void(std::string_view block)> writeRecoveryBreadcrumb{};
    // Replaces run() when set (tests of the assembly do); the engine's own
    // callers leave it empty.
    std::function<std::expected<structured::StructuredEnvelope, Error>(const Input&)> perform{};
  };

  // One extraction, built by the summary assembly. Every reference must
  // outlive the call it is passed to.
  struct Input {
    const SummarizeProvider& provider;  // the provider that wrote the summary
    std::string providerName;           // its name, for the log line and the record
    std::string_view transcript;        // exactly as it was summarised
    const EnvMap& env;                  // passed to the provider
    const Request& request;
    StructuredModelFloor::Resolution resolution;  // decided for this run
    LogSink log;                                  // one line per call, no line feed
  };

  // The grounding context of a run without a block index: the imported
  // transcript's for an imported kind, the engine transcript's otherwise.
  static structured::TranscriptGroundingContext groundingContext(bool importedKind);

  // Makes the extraction request once (the transcript as the user text, the
  // extraction prompt, the output budget of the transcript, the resolution's
  // model, the request's lock time-out and deadline) and returns the
  // envelope: skipped (lockContended) when the on-device model lock was held
  // elsewhere, failed (provider) for no or a blank answer, failed (parse) for
  // an answer without the expected JSON, empty when nothing survived
  // validation, else ok with the insights. Every envelope is marked below the
  // floor when the resolution is. Never fails. Logs two lines: the
  // "[structured] extracting (...)" line, then the outcome's line. Blocks
  // until the provider is done.
  static structured::StructuredEnvelope run(const Input& input);
};

}  // namespace klovi::summarize
