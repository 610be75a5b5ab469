/*
 * Runs one summary from provider choice to final outcome. The dispatcher resolves a provider and
 * runs the templated summary through it, with a possible on-device fallback; the result then
 * becomes either trimmed markdown with an author or a failure with a message. An outcome can carry
 * a structured envelope in both cases.
 */
#include "klovi/summarize/import_summarize_runner.h"

#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/summarize_runner.h"
#include "templated_summarize.h"

namespace klovi::summarize {

ImportSummarizeRunner::Failure::Failure(ErrorClass errorClass, std::string message,
                                        std::optional<std::string> provider)
    : errorClass(errorClass), message(std::move(message)), provider(std::move(provider)) {}

ImportSummarizeRunner::Outcome::Outcome(std::string markdown,
                                        std::optional<TemplatedSummarize::Result> result,
                                        std::optional<Failure> failure,
                                        std::optional<structured::StructuredEnvelope> structured,
                                        std::optional<std::string> fallbackFrom,
                                        std::optional<SummaryAuthor> author)
    : markdown(std::move(markdown)),
      result(std::move(result)),
      failure(std::move(failure)),
      structured(std::move(structured)),
      fallbackFrom(std::move(fallbackFrom)),
      author(std::move(author)) {
  // The parameters have the members' names and are already moved from, hence this->. An envelope
  // passed in wins over the one inside result.
  if (!this->structured && this->result) this->structured = this->result->structured;
  // An author is kept only beside a text.
  if (this->markdown.empty()) this->author.reset();
}

// Memory is read through a stored function, at each run rather than at construction.
ImportSummarizeRunner::ImportSummarizeRunner(Dispatcher dispatcher)
    : dispatcher_(std::move(dispatcher)), memory_(LocalMLXProvider::installedMemory) {}

ImportSummarizeRunner::Outcome ImportSummarizeRunner::run(
    std::string_view transcript, const TemplateStores::Resolved& resolved, const EnvMap& env,
    const std::optional<StructuredExtraction::Request>& request,
    const std::optional<std::string>& instructions, const LogSink& log) const {
  DispatchResolution resolution = dispatcher_.resolve(env);
  if (!resolution.isResolved()) {
    log("summarize unavailable: " + resolution.reason());
    std::optional<structured::StructuredEnvelope> skipped;
    // An envelope is owed only to a caller that asked for structured notes; the others get none.
    if (request) {
      skipped = structured::StructuredEnvelope::skipped(
          structured::StructuredSkipReason::summaryFailed, false);
    }
    return Outcome({}, std::nullopt, Failure(ErrorClass::other, resolution.reason(), std::nullopt),
                   std::move(skipped));
  }

  const std::string& name = resolution.name();
  log("summarize provider=" + name);
  // Read once, so both runs and the choice of fallback model work from the same figure.
  const std::uint64_t memory = memory_();
  // Must pass on runEnv, not env: the fallback run gets its model choice through the changed
  // environment.
  auto templated = [&](const SummarizeProvider& provider, std::string_view providerName,
                       const EnvMap& runEnv) {
    return TemplatedSummarize::run(provider, providerName, transcript, resolved.noteTemplate,
                                   runEnv, request, instructions, memory, log);
  };
  Dispatcher::FallbackRun final = dispatcher_.runWithFallback(
      *resolution.provider(), name, transcript, env, memory, log, templated);

  // Only this copy is trimmed; the body inside result keeps its white space.
  std::string markdown = final.result.body
                             ? std::string(platform::unicode::trimWhiteSpace(*final.result.body))
                             : std::string();
  // Copied out before final.result is moved into the outcome.
  std::optional<structured::StructuredEnvelope> envelope = final.result.structured;
  if (!markdown.empty()) {
    // Built as a separate step because it reads final.result.model, which the next statement moves
    // away.
    SummaryAuthor author(final.providerName, final.result.model);
    return Outcome(std::move(markdown), std::move(final.result), std::nullopt, std::move(envelope),
                   std::move(final.fallbackFrom), std::move(author));
  }
  // A body of white space is no summary; the sentence names the resolved
  // provider even when the on-device fallback failed as well.
  const ErrorClass errorClass = final.result.errorClass.value_or(ErrorClass::other);
  const std::string message =
      SummarizeRunner::noSummaryMessage(name, final.result.failureDetail, errorClass);
  log("summarize: " + message);
  Failure failure(errorClass, message, name);
  // The result goes along with the failure, so its model and failure detail stay readable. After
  // two failed runs it is the first provider's result.
  return Outcome({}, std::move(final.result), std::move(failure), std::move(envelope));
}

}  // namespace klovi::summarize
