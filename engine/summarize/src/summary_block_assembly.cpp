/*
 * Turns a model's summary into the finished block, building it at most twice for the result.
 * Assembly::run strips echoed prompt lines, obtains the structured envelope, builds a block with
 * its sections and compares its shape with the stripped summary. If the shape breaks, it builds a
 * second block from a failed envelope and ships that one only when this cures the break. stripped_
 * is the shared state: it must be set before block runs, and primaryEnvelope may already call
 * block. blockShape and contractViolation depend on their arguments alone.
 */
#include "summary_block_assembly.h"

#include <utility>
#include <vector>

#include "footer.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/structured_extraction.h"
#include "klovi/templates/placeholder_echo.h"
#include "klovi/templates/template_output_validator.h"
#include "structured_placement.h"
#include "summarize_constants.h"
#include "summary_block_assembly_internal.h"

namespace klovi::summarize::TemplatedSummarize {

namespace {

namespace unicode = platform::unicode;
using structured::StructuredEnvelope;

constexpr std::string_view kExtractionFailedNotice =
    "_Structured notes could not be extracted for this note; everything above is the model's "
    "own summary._";

// Turns "a\r\nb\rc" into "a\nb\nc". The output is never longer than the input, so one reservation
// suffices.
std::string normalizedLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the line feed of a "\r\n" pair, which would otherwise count as an extra blank line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Leading blanks stay, so an indented "## Summary" does not pass for the anchor.
std::string_view trimTrailingSpacesAndTabs(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t");
  if (last == std::string_view::npos) return {};
  return text.substr(0, last + 1);
}

// Does the work of one assemble call. It keeps references to the input and the placement function,
// so both must outlive it.
class Assembly {
 public:
  // A fallback reason means the standard prompt wrote the body even though noteTemplate still
  // holds the user's template, hence the second half of the standardShaped_ test.
  Assembly(const AssembleInput& input, const internal::PlaceFunction& place)
      : in_(input),
        place_(place),
        // An empty sink drops the lines rather than failing the assembly.
        log_(input.log ? input.log : LogSink([](std::string_view) {})),
        standardShaped_(input.noteTemplate.isStandard() || input.fallbackReason.has_value()) {}

  Result run() {
    const std::string working = stripPlaceholders();
    // Must precede primaryEnvelope, whose recovery breadcrumb is a block built from stripped_. The
    // untrimmed text is what goes on to the skip decision.
    stripped_ = std::string(unicode::trimTrailingWhiteSpace(working));
    const std::optional<StructuredEnvelope> primary = primaryEnvelope(working);

    std::string first = block(primary);
    // Measured against the stripped summary, not the raw body, so a heading that echo removal took
    // away is not held against the assembly.
    const std::optional<std::string> violation = contractViolation(stripped_, first);
    if (!violation) return result(std::move(first), primary);

    // An absent flag counts as false. Carrying a true one into the clean envelope keeps the
    // failure notice out of the second block as well.
    const bool primaryBelowFloor = primary && primary->belowFloor == true;
    const StructuredEnvelope clean = StructuredEnvelope::failed(
        structured::StructuredFailureReason::structural, primaryBelowFloor);
    std::string second = block(clean);
    // The sections are to blame only if there were insights to place and the block without them
    // holds. Say the summary has one level-2 heading and the placed sections add another: 2 > 1
    // breaks the first block, and the second is back at 1 and ships.
    if (primary && primary->insights && !contractViolation(stripped_, second)) {
      log("summarize: the structured sections broke the block contract (" + *violation +
          ") — dropping them and shipping the note clean");
      return result(std::move(second), clean);
    }
    log("summarize: BUG — assembled summary block broke the block contract (" + *violation +
        "); the note may not be patchable by retry");
    // Dropping the sections would not help here, so the first block and its envelope are kept
    // together.
    return result(std::move(first), primary);
  }

 private:
  void log(const std::string& line) const { log_(line); }

  // Text the standard prompt wrote is checked against that prompt's own
  // example lines; a template's text against the template's hints.
  std::string stripPlaceholders() const {
    templates::PlaceholderEcho::Outcome outcome =
        standardShaped_ ? templates::PlaceholderEcho::strip(
                              in_.body, SummarizeConstants::placeholderMatcher(), {})
                        : templates::PlaceholderEcho::strip(
                              in_.body, templates::PlaceholderEcho::matcher(in_.noteTemplate),
                              templates::PlaceholderEcho::requiredHeadings(in_.noteTemplate));
    if (outcome.dropped >= 1) {
      log("summarize: removed " + std::to_string(outcome.dropped) +
          " line(s) that repeated the prompt's own placeholder text (#547)");
    }
    // A member of a local is not moved implicitly on return; without std::move the text would be
    // copied.
    return std::move(outcome.text);
  }

  std::optional<StructuredEnvelope> primaryEnvelope(const std::string& working) const {
    if (!in_.plan.request) return std::nullopt;
    const StructuredExtraction::Request& request = *in_.plan.request;
    const StructuredModelFloor::Resolution& resolution = in_.plan.resolution;
    // Decided before the breadcrumb below, so a skipped extraction writes none.
    if (std::optional<structured::StructuredSkipReason> skip =
            in_.plan.skipReason(working, in_.transcript, in_.env)) {
      return StructuredEnvelope::skipped(*skip, resolution.belowFloor());
    }
    // Written before extraction starts, so a run that dies while extracting
    // still leaves its summary to recover.
    if (request.writeRecoveryBreadcrumb) request.writeRecoveryBreadcrumb(block(std::nullopt));

    const StructuredExtraction::Input input{
        *in_.provider, in_.providerName, in_.transcript, in_.env, request, resolution, log_};
    // A request may bring its own extraction step; otherwise the built-in one runs. An error from
    // the custom step becomes a failed envelope, so the summary still ships.
    if (!request.perform) return StructuredExtraction::run(input);
    std::expected<StructuredEnvelope, StructuredExtraction::Error> performed =
        request.perform(input);
    if (performed) return std::move(*performed);
    log("[structured] failed — the extraction step threw (" + performed.error().typeName + ")");
    return StructuredEnvelope::failed(structured::StructuredFailureReason::provider,
                                      resolution.belowFloor());
  }

  // The block for the stripped summary and `envelope`: the summary (with the
  // placed sections when the envelope carries insights), the failure notice,
  // the fallback notice and the footer.
  std::string block(const std::optional<StructuredEnvelope>& envelope) const {
    std::string out;
    if (envelope && envelope->insights) {
      out = place_(*envelope->insights, stripped_, in_.noteTemplate, standardShaped_, log_);
    } else {
      out = stripped_;
    }
    // Only an explicit true suppresses the notice; an envelope with no below-floor flag still gets
    // it.
    if (envelope && envelope->status == structured::StructuredStatus::failed &&
        envelope->belowFloor != true) {
      out.append("\n\n");
      out.append(kExtractionFailedNotice);
    }
    if (in_.fallbackReason) {
      // fallbackNote may give nothing, in which case no blank line is added either.
      if (std::optional<std::string> note = fallbackNote(in_.templateName, *in_.fallbackReason)) {
        out.append("\n\n");
        out.append(*note);
      }
    }
    // Unlike the notices, the footer gets no separator here, so any spacing has to come from its
    // own text.
    out.append(Footer::text(in_.providerName, in_.model, in_.footerLabel));
    return out;
  }

  Result result(std::string body, std::optional<StructuredEnvelope> envelope) const {
    Result result;
    result.body = std::move(body);
    result.model = in_.model;
    result.templateId = in_.noteTemplate.id;
    result.templateName = in_.templateName;
    result.applied = !in_.fallbackReason.has_value();
    result.fallbackReason = in_.fallbackReason;
    result.structured = std::move(envelope);
    return result;
  }

  const AssembleInput& in_;
  const internal::PlaceFunction& place_;
  const LogSink log_;
  const bool standardShaped_;
  // Empty until run sets it; block and the contract checks read it from then on.
  std::string stripped_;
};

}  // namespace

Result assemble(const AssembleInput& input) {
  // The PlaceFunction temporary lives to the end of this full expression, which covers run().
  // Keeping the Assembly in a variable and running it in a later statement would leave place_
  // dangling.
  return Assembly(input, internal::PlaceFunction(&StructuredPlacement::place)).run();
}

namespace internal {

// The same run as assemble, with the caller's placement function in place of
// StructuredPlacement::place.
Result assembleWith(const AssembleInput& input, const PlaceFunction& place) {
  return Assembly(input, place).run();
}

}  // namespace internal

// Walks the text once, line by line, counting headings and judging only the first non-blank line
// as the anchor. A "## Summary" further down counts as a heading but not as the opening.
BlockShape blockShape(std::string_view text) {
  const std::string normalized = normalizedLineEnds(text);
  BlockShape shape;
  bool anchorLineSeen = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = normalized.find('\n', start);
    const std::string_view line =
        std::string_view(normalized)
            .substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The trailing space matters: "### Decisions" does not match, and neither does an indented "##
    // ". Code fences are not recognised, so such a line inside one counts in both the before and
    // the after shape.
    if (line.starts_with("## ")) ++shape.levelTwoHeadings;
    if (!anchorLineSeen && !trimSpacesAndTabs(line).empty()) {
      anchorLineSeen = true;
      shape.opensWithAnchor = trimTrailingSpacesAndTabs(line) == "## Summary";
    }
    // Tested after the line is handled, so a last line without a line feed is still counted.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A prefix test, because a block made from the sentinel goes on with notices and the footer.
  if (!shape.opensWithAnchor &&
      unicode::trimWhiteSpace(normalized)
          .starts_with(templates::TemplateOutputValidator::noContentSentinel)) {
    shape.opensWithAnchor = true;
  }
  return shape;
}

// Compares shapes rather than text, so rewording passes. Heading counts of 1 and 1 hold, 1 and 0
// hold as far as the count goes, and 0 and 1 break the contract. A summary that never opened with
// the anchor cannot fail the first test.
std::optional<std::string> contractViolation(std::string_view before, std::string_view after) {
  const BlockShape beforeShape = blockShape(before);
  const BlockShape afterShape = blockShape(after);
  if (beforeShape.opensWithAnchor && !afterShape.opensWithAnchor) {
    return std::string("the \"## Summary\" anchor no longer opens the block");
  }
  if (afterShape.levelTwoHeadings > beforeShape.levelTwoHeadings) {
    return std::string("assembly introduced a second level-2 heading");
  }
  return std::nullopt;
}

}  // namespace klovi::summarize::TemplatedSummarize
