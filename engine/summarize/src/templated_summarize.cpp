/*
 * Takes one transcript through generation, judgement and assembly with a Run object built for each
 * call. Its constructor settles the extraction plan, the composed prompt and the instructions
 * block, and execute then picks a route. The standard and model-too-small routes generate once
 * with the standard prompt, while the templated route judges its answer and may hand over to
 * fallBack for a second generation. A usable summary leaves through assembleFrom and an unusable
 * one through failure, which fill in the result.
 */
#include "templated_summarize.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "klovi/platform/unicode.h"
#include "klovi/summarize/local_mlx_model.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/structured_model_floor.h"
#include "klovi/templates/summarize_instructions.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_output_validator.h"
#include "klovi/templates/template_prompt_composer.h"
#include "klovi/templates/template_text.h"
#include "summarize_constants.h"
#include "summary_block_assembly.h"
#include "templated_summary_utilities.h"

namespace klovi::summarize::TemplatedSummarize {

namespace {

namespace unicode = platform::unicode;
using templates::TemplateLimits::displaySafe;

constexpr std::string_view kOnDeviceProvider = "local-mlx";

// Used for log lines only. A generation without a class is logged as "none" here, while failure
// records the same case as other.
std::string classWord(const std::optional<ErrorClass>& errorClass) {
  return errorClass ? std::string(rawValue(*errorClass)) : std::string("none");
}

// A summary of nothing but white space counts as no summary. assembleFrom relies on this check,
// since it reads the summary without testing it again.
bool isUsable(const SummarizeOutcome& outcome) {
  return outcome.summary && !unicode::trimWhiteSpace(*outcome.summary).empty();
}

// One run's fixed values, shared by its routes.
class Run {
 public:
  // The order of the body matters: logFillLines reads the plan that preparePlan resolves, and
  // prepareInstructions measures the composed prompt. When a request is present its physical
  // memory replaces the argument, so the extraction and template floors are judged on the same
  // figure.
  Run(const SummarizeProvider& provider, std::string_view providerName, std::string_view transcript,
      const templates::NoteTemplate& noteTemplate, const EnvMap& env,
      const std::optional<StructuredExtraction::Request>& request,
      const std::optional<std::string>& instructions, std::uint64_t physicalMemory,
      const LogSink& log)
      : provider_(provider),
        providerName_(providerName),
        transcript_(unicode::trimWhiteSpace(transcript)),
        template_(noteTemplate),
        env_(env),
        physicalMemory_(request ? request->physicalMemory : physicalMemory),
        log_(log),
        shownId_(displaySafe(noteTemplate.id, 64)) {
    // The name is put on one line and capped before it is escaped, so the cap cannot cut between a
    // backslash and its character. The escaped form may therefore exceed 64. A name that leaves
    // nothing to show is replaced by the id.
    std::string display = displaySafe(templates::TemplateText::oneLine(noteTemplate.name), 64);
    if (display.empty()) display = shownId_;
    templateName_ = markdownEscaped(display);
    plan_.request = request;
    preparePlan();
    logFillLines();
    composed_ = templates::TemplatePromptComposer::compose(noteTemplate);
    prepareInstructions(instructions.value_or(std::string()));
  }

  Result execute() {
    if (composed_.isStandard()) {
      // The standard template: its prompt is the standard one, so there is
      // nothing to judge and nothing to fall back to.
      const SummarizeOutcome outcome = standardGeneration();
      // The requested template is the standard one, so it counts as applied even when generation
      // fails, and there is no fallback reason.
      if (!isUsable(outcome)) return failure(outcome, /*applied=*/true, std::nullopt);
      return assembleFrom(outcome, std::nullopt, std::nullopt);
    }

    const StructuredModelFloor::Resolution floor =
        StructuredModelFloor::resolve(providerName_, transcript_, env_, physicalMemory_);
    if (floor.kind() == StructuredModelFloor::Resolution::Kind::tooSmall) {
      log_("summarize: template " + shownId_ +
           " skipped — this computer cannot run the templated model floor (model-too-small); the "
           "standard prompt runs instead");
      return modelTooSmallRoute();
    }
    // Applies only to the on-device provider when its resolved model lies below the floor and a
    // fallback model is pinned. With no pin, the templated route still runs on the model below the
    // floor.
    if (providerName_ == kOnDeviceProvider &&
        floor.kind() == StructuredModelFloor::Resolution::Kind::model && floor.belowFloor()) {
      if (std::optional<std::string> pin = LocalMLXProvider::pinnedFallbackModel(env_)) {
        log_("summarize: template " + shownId_ + " skipped — the on-device fallback is pinned to " +
             displaySafe(*pin, 120) +
             ", below the templated model floor (model-too-small); the standard prompt runs "
             "instead");
        return modelTooSmallRoute();
      }
    }
    return templatedRoute(floor);
  }

 private:
  // Refusing extraction does not stop the summary. The resolution is kept in the plan, where
  // logFillLines and failure read it later.
  void preparePlan() {
    if (!plan_.request) return;  // providerDefault, nothing logged
    plan_.resolution = StructuredModelFloor::resolve(providerName_, transcript_, env_,
                                                     plan_.request->physicalMemory);
    if (!plan_.resolution.allowsExtraction()) {
      log_(
          "[structured] skipped — this computer cannot run the extraction model floor "
          "(model-too-small); the note is unchanged");
    }
  }

  void logFillLines() {
    // The plan's resolution is meaningful only once a request exists, so the request is tested
    // first.
    const bool extractionWanted = plan_.request && plan_.resolution.allowsExtraction();
    const templates::TemplateFillPlan fills = template_.fillPlan();
    if (extractionWanted && fills.hasAnyFill()) {
      log_("summarize: template " + shownId_ +
           " has renderer-fillable sections (structured notes) — the model writes them, and "
           "extraction replaces what it wrote when it returns data");
    }
    // Unrecognised values are reported even when no extraction is wanted, since they are mistakes
    // in the template itself. Degraded sections matter only to extraction and are reported after
    // the return below. Section numbers in both start at 1, so index 0 prints as section 1.
    for (const auto& unknown : fills.unknownFills) {
      log_("summarize: template " + shownId_ + " section " + std::to_string(unknown.index + 1) +
           " has an unrecognised \"fills\" value (" + displaySafe(unknown.raw, 32) +
           ") — it stays model-written");
    }
    if (!extractionWanted) return;
    for (std::size_t index : fills.degradedIndices) {
      log_("summarize: template " + shownId_ + " section " + std::to_string(index + 1) +
           " declared a \"fills\" value another section already claims, or has no heading — it "
           "stays model-written");
    }
  }

  void prepareInstructions(const std::string& text) {
    const std::size_t templatedScalars =
        composed_.templated ? unicode::scalarCount(composed_.templated->systemPrompt) : 0;
    // The larger of the two prompts is the base because the same block is later appended to either
    // one. With a templated prompt of 3000 scalars and a standard one of 2000, the base is 3000,
    // and a fallback can reuse the block unchanged.
    const std::size_t base =
        std::max(templatedScalars, unicode::scalarCount(SummarizeConstants::systemPrompt));
    const std::string normalized = templates::SummarizeInstructions::normalized(text, base);
    const std::optional<std::string> block = templates::SummarizeInstructions::block(text, base);
    if (block && !block->empty()) {
      log_("summarize: applying " + std::to_string(unicode::scalarCount(normalized)) +
           " characters of per-run instructions");
    }
    // Normalizing again with a base of 0 shows the length the instructions would have without a
    // prompt beside them. Comparing the two normalized forms reports only the loss caused by the
    // base: 900 against 700 is logged, 900 against 900 is not. Comparing with the raw text would
    // also count what normalizing itself removes.
    if (!unicode::trimWhiteSpace(text).empty() &&
        unicode::scalarCount(normalized) <
            unicode::scalarCount(templates::SummarizeInstructions::normalized(text, 0))) {
      log_(
          "summarize: per-run instructions were truncated to fit the composed-prompt budget "
          "alongside this template");
    }
    instructionsBlock_ = block.value_or(std::string());
  }

  // Shared by the standard, model-too-small and fallback routes. It passes no options, so a model
  // id chosen for the templated attempt does not carry over, but the per-run instructions do.
  SummarizeOutcome standardGeneration() const {
    return generate(provider_, transcript_, SummarizeConstants::systemPrompt,
                    SummarizeConstants::maxTokens, env_, instructionsBlock_, std::nullopt);
  }

  // The template was never tried, so applied is false and the reason travels with both the success
  // and the failure result.
  Result modelTooSmallRoute() {
    const SummarizeOutcome outcome = standardGeneration();
    if (!isUsable(outcome)) {
      return failure(outcome, /*applied=*/false, FallbackReason::modelTooSmall);
    }
    return assembleFrom(outcome, std::nullopt, FallbackReason::modelTooSmall);
  }

  // Needs a composed templated prompt: execute sends the standard template elsewhere before this
  // point, and the dereference below depends on that.
  Result templatedRoute(const StructuredModelFloor::Resolution& floor) {
    const templates::ComposedPrompt::Templated& prompt = *composed_.templated;
    log_("summarize: template=" + shownId_ + " (" + templateName_ +
         "), max_tokens=" + std::to_string(prompt.maxTokens));

    std::optional<SummarizeOptions> options;
    // A model id from the floor overrides the provider's own choice for this generation. Without
    // one, options stay none and the provider decides.
    if (std::optional<std::string> mid = floor.modelId()) {
      options = SummarizeOptions{*mid, std::nullopt, std::nullopt};
      // The line is logged only when the floor really changed something. A model equal to the one
      // the transcript would get anyway is not a raise, and a model below the floor is not
      // described as one.
      if (!floor.belowFloor() &&
          *mid != LocalMLXModel::choose(transcript_, env_, physicalMemory_)) {
        log_("summarize: templated generation raised to " + *mid +
             " — the length bucket's 3B cannot hold a template's required headings (#915)");
      }
    }

    const SummarizeOutcome outcome = generate(provider_, transcript_, prompt.systemPrompt,
                                              prompt.maxTokens, env_, instructionsBlock_, options);
    if (!isUsable(outcome)) {
      // Only a failure the prompt may have caused is worth a second generation. For others, such
      // as a transport error, the standard prompt would meet the same obstacle, so the run ends
      // with this outcome.
      if (isPromptAttributable(outcome.summary, outcome.errorClass, outcome.failureDetail)) {
        return fallBack(FallbackReason::providerRejectedPrompt);
      }
      log_("summarize: provider failure is not prompt-attributable (class=" +
           classWord(outcome.errorClass) + ") — no standard-prompt re-run");
      return failure(outcome, /*applied=*/false, std::nullopt);
    }

    const std::string& summary = *outcome.summary;
    const std::vector<templates::TemplateOutputViolation> violations =
        templates::TemplateOutputValidator::validate(summary, template_);
    // One violation is enough to discard the whole answer; it is not repaired. The descriptions
    // are capped and made printable because they may quote model output.
    if (!violations.empty()) {
      std::string joined;
      for (const auto& violation : violations) {
        if (!joined.empty()) joined.append("; ");
        joined.append(displaySafe(violation.description(), 160));
      }
      log_("summarize: templated output failed validation: " + joined);
      return fallBack(FallbackReason::validation);
    }
    // The sentinel is a correct answer for a transcript without speech, and then it goes on to
    // assembly. It is rejected only when transcriptHasSpeech finds something said.
    if (unicode::trimWhiteSpace(summary) == templates::TemplateOutputValidator::noContentSentinel &&
        transcriptHasSpeech(transcript_)) {
      log_(
          "summarize: templated output was the no-content sentinel, but the transcript has "
          "substantive content");
      return fallBack(FallbackReason::falseSentinel);
    }
    // The only route that passes a footer label, so the label appears just when the template's own
    // prompt produced the text.
    return assembleFrom(outcome, templateName_, std::nullopt);
  }

  // Ends the run either way: the standard answer is not validated against the template and is not
  // retried, which keeps a run at two generations.
  Result fallBack(FallbackReason reason) {
    log_("summarize: template " + shownId_ +
         " fell back to the standard prompt (reason=" + std::string(rawValue(reason)) + ")");
    const SummarizeOutcome outcome = standardGeneration();
    if (!isUsable(outcome)) {
      log_("summarize: standard-prompt fallback also failed (class=" +
           classWord(outcome.errorClass) + ")");
      return failure(outcome, /*applied=*/false, reason);
    }
    return assembleFrom(outcome, std::nullopt, reason);
  }

  // Requires an outcome that passed isUsable. The template name is handed over on every route,
  // while the footer label and reason tell the assembly whether the template was applied or
  // replaced.
  Result assembleFrom(const SummarizeOutcome& outcome, std::optional<std::string> footerLabel,
                      std::optional<FallbackReason> reason) const {
    AssembleInput input;
    input.body = *outcome.summary;
    input.model = outcome.model;
    input.provider = &provider_;
    input.providerName = std::string(providerName_);
    input.transcript = std::string(transcript_);
    input.env = env_;
    input.noteTemplate = template_;
    input.templateName = templateName_;
    input.footerLabel = std::move(footerLabel);
    input.fallbackReason = reason;
    input.plan = plan_;
    input.log = log_;
    return assemble(input);
  }

  // Leaves the body unset and keeps the model and detail of the outcome it is given, which after a
  // fallback is the second generation's.
  Result failure(const SummarizeOutcome& outcome, bool applied,
                 std::optional<FallbackReason> reason) const {
    Result result;
    result.model = outcome.model;
    result.errorClass = outcome.errorClass.value_or(ErrorClass::other);
    result.failureDetail = outcome.failureDetail;
    result.templateId = template_.id;
    result.templateName = templateName_;
    result.applied = applied;
    result.fallbackReason = reason;
    // Extraction works from a finished summary, so a requested one is reported as skipped instead
    // of being left out. Without a request the structured field keeps its default.
    if (plan_.request) {
      result.structured = structured::StructuredEnvelope::skipped(
          structured::StructuredSkipReason::summaryFailed, plan_.resolution.belowFloor());
    }
    return result;
  }

  // The references and string views here borrow from the caller of run and are not copied, so a
  // Run must not outlive that call. The transcript view covers the trimmed part of the caller's
  // text.
  const SummarizeProvider& provider_;
  std::string_view providerName_;
  std::string_view transcript_;
  const templates::NoteTemplate& template_;
  const EnvMap& env_;
  std::uint64_t physicalMemory_;
  const LogSink& log_;
  std::string shownId_;
  std::string templateName_;
  ExtractionPlan plan_;
  templates::ComposedPrompt composed_;
  std::string instructionsBlock_;
};

}  // namespace

void defaultLog(std::string_view line) { standardErrorLog(line); }

Result run(const SummarizeProvider& provider, std::string_view providerName,
           std::string_view transcript, const templates::NoteTemplate& noteTemplate,
           const EnvMap& env, const std::optional<StructuredExtraction::Request>& request,
           const std::optional<std::string>& instructions, std::uint64_t physicalMemory,
           const LogSink& log) {
  // An empty sink drops the lines rather than failing the run.
  const LogSink sink = log ? log : LogSink([](std::string_view) {});
  // Run keeps a reference to the sink, so the sink is a named local declared first and therefore
  // destroyed last.
  Run run(provider, providerName, transcript, noteTemplate, env, request, instructions,
          physicalMemory, sink);
  return run.execute();
}

}  // namespace klovi::summarize::TemplatedSummarize
