/*
 * Takes one transcript to a printed summary and an exit code. run trims the text, has the
 * dispatcher resolve a provider, and passes a callback to runWithFallback that does the templated
 * summary. The structured envelope goes to its sink before the body is emitted, and the early
 * exits send a skipped envelope instead. When a provider was resolved but no body came back,
 * noSummaryMessage supplies one sentence for both the log and the sidecar.
 */
#include "klovi/summarize/summarize_runner.h"

#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/sidecar.h"
#include "summary_model_breadcrumb.h"
#include "templated_summarize.h"

namespace klovi::summarize {

// memory_ stores the function itself, not its result, so the installed memory is read during each
// run that gets as far as a resolved provider.
SummarizeRunner::SummarizeRunner(Dispatcher dispatcher, platform::Clock& clock,
                                 platform::FileSystem& fs, TextSink emit, TextSink breadcrumb)
    : dispatcher_(std::move(dispatcher)),
      clock_(clock),
      fs_(fs),
      emit_(std::move(emit)),
      breadcrumb_(std::move(breadcrumb)),
      memory_(LocalMLXProvider::installedMemory) {}

namespace {

// What a provider lacked when it refused to send anything, named by the
// settings that supply it; empty when the provider has no such settings.
std::string_view preflightCause(std::string_view provider, ErrorClass errorClass) {
  // Read only by the azure branch: auth means a setting is absent, while every other class yields
  // the URL wording.
  const bool missing = errorClass == ErrorClass::auth;
  if (provider == "openai") return "OPENAI_API_KEY is missing or empty";
  if (provider == "anthropic") return "ANTHROPIC_API_KEY is missing or empty";
  if (provider == "azure") {
    return missing ? "AZURE_OPENAI_ENDPOINT, AZURE_OPENAI_API_KEY and AZURE_OPENAI_DEPLOYMENT "
                     "must all be set"
                   : "AZURE_OPENAI_ENDPOINT is not a usable URL";
  }
  if (provider == "ollama") {
    return "the local server named no model to use: set OLLAMA_MODEL, or check that the server "
           "at OLLAMA_ENDPOINT runs and that OLLAMA_ENDPOINT is a URL";
  }
  // An empty cause tells noSummaryMessage to leave its sentence without a colon and suffix.
  return {};
}

}  // namespace

// Starts from a fixed sentence and appends a cause chosen by the detail's kind. A preflight
// failure of "openai" gives "provider openai returned no summary: OPENAI_API_KEY is missing or
// empty"; without a detail the fixed sentence stands alone.
std::string SummarizeRunner::noSummaryMessage(std::string_view provider,
                                              const std::optional<FailureDetail>& detail,
                                              std::optional<ErrorClass> errorClass) {
  std::string message = "provider " + std::string(provider) + " returned no summary";
  if (!detail) return message;
  switch (detail->kind()) {
    case FailureDetail::Kind::preflight:
      if (std::string_view cause = preflightCause(provider, errorClass.value_or(ErrorClass::other));
          !cause.empty()) {
        message += ": " + std::string(cause);
      }
      break;
    case FailureDetail::Kind::reasoningExhausted:
      message +=
          ": the model ran out of room while thinking and never wrote one. "
          "Try a model that doesn't think, or the On this computer provider.";
      break;
    case FailureDetail::Kind::reasoningWithoutAnswer:
      message +=
          ": the model thought but wrote no summary. "
          "Try another model, or the On this computer provider.";
      break;
    case FailureDetail::Kind::reasoningRetryTimedOut:
      message +=
          ": the model ran out of room while thinking, and a retry with more "
          "room didn't finish in time. Try a model that doesn't think, or the On this "
          "computer provider.";
      break;
    default:
      break;
  }
  return message;
}

int SummarizeRunner::run(std::string_view transcript, const TemplateStores::Resolved& resolved,
                         const EnvMap& env,
                         const std::optional<StructuredExtraction::Request>& request,
                         const std::optional<std::string>& instructions,
                         const EnvelopeSink& onStructured) const {
  // Needs both the request and a callable sink, so none of the three deliveries below can call an
  // empty function.
  const bool wantsEnvelope = request.has_value() && static_cast<bool>(onStructured);
  const std::string_view text = platform::unicode::trimWhiteSpace(transcript);
  if (text.empty()) {
    log_("summarize: empty transcript");
    if (wantsEnvelope) {
      // The false means not below the model floor: no provider has been resolved yet. This exit
      // also comes before any sidecar write, so an empty transcript leaves an earlier failure
      // record as it was.
      onStructured(structured::StructuredEnvelope::skipped(
          structured::StructuredSkipReason::emptyTranscript, false));
    }
    return kEmptyTranscript;
  }

  // Shown as set, stray blanks included: it names what the user asked for.
  auto providerKey = env.find(std::string(Dispatcher::kProviderKey));
  // Used only in the log line; resolve reads the environment itself.
  const std::string requested = providerKey == env.end() ? "auto" : providerKey->second;

  DispatchResolution resolution = dispatcher_.resolve(env);
  if (!resolution.isResolved()) {
    log_("summarize: " + resolution.reason());
    // No provider name is passed, since resolution failed before there was one.
    Sidecar::write(ErrorClass::other, resolution.reason(), std::nullopt, env,
                   Sidecar::timestamp(clock_.now()), fs_, log_);
    if (wantsEnvelope) {
      onStructured(structured::StructuredEnvelope::skipped(
          structured::StructuredSkipReason::summaryFailed, false));
    }
    return kNoProvider;
  }

  const std::string& name = resolution.name();
  log_("summarize: provider=" + name + " (requested=" + requested + ")");
  // Read once, so the fallback logic and each templated attempt work from the same figure.
  const std::uint64_t memory = memory_();
  // Provider, name and environment are parameters so that a second attempt can use other ones with
  // the same transcript, template and request. The rest is captured by reference, so the lambda
  // must not outlive this call.
  auto templated = [&](const SummarizeProvider& provider, std::string_view providerName,
                       const EnvMap& runEnv) {
    return TemplatedSummarize::run(provider, providerName, text, resolved.noteTemplate, runEnv,
                                   request, instructions, memory, log_);
  };
  Dispatcher::FallbackRun final =
      dispatcher_.runWithFallback(*resolution.provider(), name, text, env, memory, log_, templated);

  // Delivered whether or not there is a body, so a failed summary can still report its structured
  // status.
  if (wantsEnvelope && final.result.structured) onStructured(*final.result.structured);

  if (final.result.body) {
    // Only a run that produced a body clears the sidecar, and only when the environment does not
    // turn that off.
    if (!Sidecar::autoClearDisabled(env)) Sidecar::clear(env, fs_);
    if (final.fallbackFrom) breadcrumb_(SummaryFallbackBreadcrumb::line(*final.fallbackFrom));
    // Names the provider that wrote the body, which after a fallback can differ from the resolved
    // name used in the failure path.
    if (auto line =
            SummaryModelBreadcrumb::line(SummaryAuthor(final.providerName, final.result.model))) {
      breadcrumb_(*line);
    }
    emit_(*final.result.body + "\n");
    return kSummaryPrinted;
  }

  // After a failed fallback the first attempt counts, under the resolved name.
  const ErrorClass errorClass = final.result.errorClass.value_or(ErrorClass::other);
  const std::string message = noSummaryMessage(name, final.result.failureDetail, errorClass);
  // The same class and sentence as the sidecar, for whoever ran the verb.
  log_("summarize: " + message + " (error class " + std::string(rawValue(errorClass)) + ")");
  Sidecar::write(errorClass, message, name, env, Sidecar::timestamp(clock_.now()), fs_, log_);
  return kNoSummary;
}

}  // namespace klovi::summarize
