// ImportSummarizeRunner: the summary step of the import and resplit verbs.
// It resolves the provider, runs the templated summary and falls back once
// to the on-device provider as the summarize runner does, but prints
// nothing, writes no sidecar and emits no breadcrumb: every diagnostic goes
// to the caller's log sink, and the result comes back as an Outcome from
// which the caller builds, delivers and records the note.
//
// A value holding the dispatcher; no state between runs. run() blocks until
// every generation is done.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/structured/structured_envelope.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/error_class.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/summarize/structured_extraction.h"
#include "klovi/summarize/summary_author.h"
#include "klovi/summarize/template_stores.h"
#include "klovi/summarize/templated_summarize_result.h"

namespace klovi::summarize {

class ImportSummarizeRunner {
 public:
  using MemorySource = std::function<std::uint64_t()>;

  // Why a run has no summary.
  struct Failure {
    Failure(ErrorClass errorClass, std::string message, std::optional<std::string> provider);

    ErrorClass errorClass;                // `other` when no provider resolved or none was given
    std::string message;                  // the resolution reason or the no-summary sentence
    std::optional<std::string> provider;  // the resolved provider; none when unresolved

    friend bool operator==(const Failure&, const Failure&) = default;
  };

  struct Outcome {
    // An absent `structured` takes the result's envelope when there is a
    // result; an empty `markdown` drops the author.
    Outcome(std::string markdown = {},
            std::optional<TemplatedSummarize::Result> result = std::nullopt,
            std::optional<Failure> failure = std::nullopt,
            std::optional<structured::StructuredEnvelope> structured = std::nullopt,
            std::optional<std::string> fallbackFrom = std::nullopt,
            std::optional<SummaryAuthor> author = std::nullopt);

    // The summary block trimmed of white space and line breaks; empty when
    // there is no summary.
    std::string markdown;
    // The templated run's result that counts; none when no provider resolved.
    std::optional<TemplatedSummarize::Result> result;
    // Present exactly when markdown is empty.
    std::optional<Failure> failure;
    std::optional<structured::StructuredEnvelope> structured;
    // The provider that failed before the on-device fallback wrote the summary.
    std::optional<std::string> fallbackFrom;
    // Who wrote the summary; none when markdown is empty.
    std::optional<SummaryAuthor> author;

    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  explicit ImportSummarizeRunner(Dispatcher dispatcher);

  // The physical-memory reading (the machine's unless set).
  void setMemorySource(MemorySource memory) { memory_ = std::move(memory); }

  // Summarizes `transcript` (used as given, untrimmed) under `resolved`'s
  // template. Never fails: every path returns an Outcome, whose `failure`
  // tells success from failure. `log` receives each line without its line
  // feed, on the calling thread.
  Outcome run(std::string_view transcript, const TemplateStores::Resolved& resolved,
              const EnvMap& env, const std::optional<StructuredExtraction::Request>& request,
              const std::optional<std::string>& instructions, const LogSink& log) const;

 private:
  Dispatcher dispatcher_;
  MemorySource memory_;
};

}  // namespace klovi::summarize
