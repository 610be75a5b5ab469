// The import's summary step (internal/import_summary.h).
#include "import_summary.h"

#include <map>
#include <string>

#include "import_verbs.h"
#include "klovi/engine/import_phase_breadcrumb.h"
#include "klovi/engine/summary_failure_guidance.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/import_summarize_runner.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/structured_extraction.h"
#include "klovi/summarize/template_stores.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/template_limits.h"
#include "structured_output_files.h"

namespace klovi::engine::internal {
namespace {

namespace sz = klovi::summarize;
using json::JSONValue;
using structured::StructuredEnvelope;
using structured::StructuredSkipReason;

// A variable that is set but empty comes back as an empty string; only a missing one gives none.
std::optional<std::string> instructionsFrom(const sz::EnvMap& env) {
  auto found = env.find("SUMMARIZE_INSTRUCTIONS");
  if (found == env.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::string ImportSummaryFailure::noteBlock() const {
  return SummaryFailureGuidance::failureBlock(provider, std::string(sz::rawValue(errorClass)),
                                              message, SummaryFailureGuidance::importGuidance);
}

std::optional<JSONValue::Object> templateExtra(
    const std::optional<sz::TemplatedSummarize::Result>& result,
    std::optional<std::int64_t> storeVersion) {
  // Having no result and having used the standard template look the same in the output: the member
  // is absent in both cases.
  if (!result || result->templateId == templates::BuiltinTemplates::standardId) {
    return std::nullopt;
  }
  JSONValue::Object object{
      {"id", JSONValue::string(templates::TemplateLimits::displaySafe(result->templateId, 64))},
      {"name", JSONValue::string(result->templateName)},
      {"applied", JSONValue::boolean(result->applied)},
  };
  // Optional members are left out rather than written as null, so readers must test whether the
  // key is there.
  if (storeVersion) object.emplace("store_v", JSONValue::integer(*storeVersion));
  if (result->fallbackReason) {
    object.emplace(
        "fallback_reason",
        JSONValue::string(std::string(sz::TemplatedSummarize::rawValue(*result->fallbackReason))));
  }
  // The outer object lets addInsights put its own member beside "template".
  return JSONValue::Object{{"template", JSONValue::object(std::move(object))}};
}

std::optional<JSONValue::Object> addInsights(std::optional<JSONValue::Object> extra,
                                             const std::optional<StructuredEnvelope>& envelope) {
  JSONValue::Object object = extra.value_or(JSONValue::Object{});
  // Assignment replaces an "insights" member that `extra` already held, where emplace would have
  // kept the old one.
  if (envelope && envelope->insights) object["insights"] = envelope->insights->jsonValue();
  // With the standard template and no insights, `extra` arrives as none, the object stays empty
  // and none is returned again.
  if (object.empty()) return std::nullopt;
  return object;
}

ImportSummary summarizeImport(const std::string& transcript, delivery::ArtifactKind kind,
                              bool structuredNotes, const structured::TranscriptBlockIndex& blocks,
                              EngineServices& services, EngineIo& io) {
  // One copy of the variables serves the on/off switch, the template resolution, the runner and
  // the instructions, so they all work from the same settings.
  const sz::EnvMap env = services.env.variables();
  // The sink holds `io` by reference, so nothing that keeps it may outlive this call.
  const sz::LogSink log = [&io](std::string_view line) { logImportLine(io.err, line); };
  // With structured notes off the envelope stays absent, which keeps "skipped" distinct from "not
  // asked for".
  auto skipped = [structuredNotes](StructuredSkipReason reason) {
    ImportSummary summary;
    if (structuredNotes) summary.structured = StructuredEnvelope::skipped(reason, false);
    return summary;
  };
  // This test comes before the blank test, so a disabled run on an empty transcript reports
  // summarizeDisabled. Values such as "false" or an empty string leave summarizing on.
  if (auto enabled = env.find("SUMMARIZE_ENABLED");
      enabled != env.end() && enabled->second == "0") {
    log("summarize skipped: SUMMARIZE_ENABLED=0");
    return skipped(StructuredSkipReason::summarizeDisabled);
  }
  // Text of white space alone counts as empty. Unlike the skip above, this one logs no line.
  if (platform::unicode::trimWhiteSpace(transcript).empty()) {
    return skipped(StructuredSkipReason::emptyTranscript);
  }

  // Emitted after both skips, so a skipped import never announces a summary.
  ImportPhaseBreadcrumb::emit(io.err);
  // Without a template file the resolution always answers, at worst with
  // the built-in standard template.
  auto resolved =
      sz::TemplateStores::resolve(kind, env, std::nullopt, log, services.fs, services.env);
  std::optional<sz::StructuredExtraction::Request> request;
  // With structured notes off the request stays none and `blocks` is not read at all.
  if (structuredNotes) {
    request.emplace();
    request->context = structured::TranscriptGroundingContext(blocks);
    request->lockTimeout = sz::StructuredExtraction::defaultLockTimeout;
    request->requestDeadline = sz::StructuredExtraction::defaultRequestDeadline;
    request->physicalMemory = sz::LocalMLXProvider::installedMemory();
    request->writeRecoveryBreadcrumb = summaryRecoveryWriter(services.fs, env, log);
  }
  // The dispatcher is built only now, so a skipped import sets up no transport and no on-device
  // runner.
  const sz::ImportSummarizeRunner runner(summaryDispatcher(services, log));
  // The unchecked dereference of `resolved` relies on no template file having been passed to the
  // resolution above; passing one would require handling a missing result first.
  sz::ImportSummarizeRunner::Outcome outcome =
      runner.run(transcript, *resolved, env, request, instructionsFrom(env), log);

  ImportSummary summary;
  summary.markdown = std::move(outcome.markdown);
  if (outcome.failure) {
    summary.failure = ImportSummaryFailure{outcome.failure->errorClass, outcome.failure->message,
                                           outcome.failure->provider};
  }
  summary.structured = std::move(outcome.structured);
  summary.fallbackFrom = std::move(outcome.fallbackFrom);
  summary.author = std::move(outcome.author);
  // This must follow the move into summary.structured, because the insights are read from there
  // and outcome.structured has been emptied into it. outcome.result was not moved and can still be
  // read.
  summary.structuredExtra =
      addInsights(templateExtra(outcome.result, resolved->storeVersion), summary.structured);
  return summary;
}

}  // namespace klovi::engine::internal
