/*
 * Turns a model's raw answer into StructuredInsights, keeping only items backed by a quote that
 * the transcript grounding accepts. validate() decodes the answer, cleans each statement or task,
 * and passes its evidence through acceptEvidence() and acceptOne() to the grounding, which also
 * supplies speaker and stamp. Owners and due texts are then checked against the quotes that were
 * accepted, so evidence has to come first. What is left out is mostly tallied in the dropped
 * counts, which travel with the result.
 */
#include "klovi/structured/structured_validation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/structured/structured_prompt.h"
#include "structured_limits.h"
#include "structured_sanitize.h"
#include "transcript_normalization.h"

namespace klovi::structured::StructuredValidation {

namespace {

namespace clean = StructuredSanitize;

// How many entries lie past the limit: 23 against 20 gives 3, and 5 against 20 gives 0. The count
// is made signed before subtracting, because an unsigned difference would wrap around instead of
// going below zero.
std::int64_t excess(std::size_t count, std::int64_t limit) {
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(count) - limit);
}

// Only the exact words count: "High" or " high" is a model not following
// the format, and such a decision is shown as tentative.
StructuredConfidence confidenceOf(const std::optional<std::string>& raw) {
  // An absent value equals neither word and so ends as low.
  if (raw == "high") return StructuredConfidence::high;
  if (raw == "medium") return StructuredConfidence::medium;
  return StructuredConfidence::low;
}

// The first occurrence, in transcript order, that the grounding accepts.
std::optional<GroundedQuote> firstAccepted(const StructuredGrounding& grounding,
                                           const NormalizedText& quote, std::string_view text) {
  std::optional<GroundedQuote> found;
  const auto length = static_cast<std::int64_t>(quote.characters.size());
  TranscriptNormalization::forEachOccurrence(
      quote.characters, grounding.normalized().characters, [&](std::int64_t start) {
        // Each call overwrites found, so the search has to end at the first true; a later rejected
        // occurrence would otherwise clear an accepted one.
        found = grounding.acceptOccurrence(start, length, text).grounded;
        return found.has_value();
      });
  return found;
}

std::optional<AcceptedEvidence> acceptOne(const RawInsights::Evidence& entry,
                                          const StructuredGrounding& grounding) {
  if (!entry.quote) return std::nullopt;
  // Cleaned without a limit on purpose: a cut quote would end in "…" and no longer be a verbatim
  // span. Overlong quotes are rejected below instead.
  std::string quote = clean::line(*entry.quote);
  if (quote.empty()) return std::nullopt;
  // The upper bound counts user-perceived characters of the cleaned quote, so 240 pass and 241 do
  // not. The lower bound further down counts normalized characters, where 20 pass and 19 do not.
  if (static_cast<std::int64_t>(platform::unicode::graphemeCount(quote)) >
      StructuredLimits::maxQuoteCharacters) {
    return std::nullopt;
  }
  const NormalizedText normalized = TranscriptNormalization::normalize(std::string_view(quote));
  if (static_cast<std::int64_t>(normalized.characters.size()) <
      StructuredLimits::minQuoteCharacters) {
    return std::nullopt;
  }
  // The normalized form is what gets searched for; the cleaned quote goes along for the
  // grounding's own check and is the text that is stored.
  std::optional<GroundedQuote> grounded = firstAccepted(grounding, normalized, quote);
  if (!grounded) return std::nullopt;

  // Speaker and stamp are the transcript's own texts; they still go through
  // the cleaning, and a stamp that is no clock stamp once cut is left out.
  std::optional<std::string> speaker =
      clean::optionalLine(grounded->speaker, StructuredLimits::maxSpeakerLength);
  std::optional<std::string> stamp;
  if (grounded->stamp) {
    std::string cut = clean::line(*grounded->stamp, StructuredLimits::maxStampLength);
    if (TranscriptNormalization::isClockStamp(cut)) stamp = std::move(cut);
  }
  return AcceptedEvidence{
      .stored =
          StructuredEvidence{
              .quote = std::move(quote), .speaker = std::move(speaker), .stamp = std::move(stamp)},
      .rawRange = grounded->rawRange,
  };
}

// Moves the records out and drops the raw ranges. The entries in accepted are left moved-from, so
// anything needed from them must be copied before this call.
std::vector<StructuredEvidence> storedOf(std::vector<AcceptedEvidence>& accepted) {
  std::vector<StructuredEvidence> stored;
  stored.reserve(accepted.size());
  for (AcceptedEvidence& entry : accepted) stored.push_back(std::move(entry.stored));
  return stored;
}

// An owner or due text the model gave, kept only when the item's own quotes
// support it. Empty after cleaning is absent and not counted; unsupported is
// absent and counted as a dropped field.
std::optional<std::string> supportedField(const std::optional<std::string>& raw, std::int64_t limit,
                                          const std::vector<std::string>& quotes,
                                          bool acceptEngineLabel, std::int64_t& droppedFields) {
  std::optional<std::string> text = clean::optionalLine(raw, limit);
  if (!text) return std::nullopt;
  // An engine label needs no quote to support it. "Me" is looked up as "me" but returned with the
  // capital it came with.
  if (acceptEngineLabel &&
      StructuredLimits::engineSpeakerLabels().contains(platform::unicode::lowercase(*text))) {
    return text;
  }
  if (StructuredGrounding::isSupported(*text, quotes)) return text;
  ++droppedFields;
  return std::nullopt;
}

}  // namespace

AcceptedEvidenceList acceptEvidence(
    const std::optional<std::vector<RawInsights::Evidence>>& evidence,
    const StructuredGrounding& grounding) {
  AcceptedEvidenceList result;
  if (!evidence) return result;
  // Of five entries, three are examined and pastThird is 2. An entry rejected among the first
  // three is not counted here, and a later one does not take its place.
  result.pastThird = excess(evidence->size(), StructuredLimits::maxEvidencePerItem);
  const std::size_t examined =
      std::min(evidence->size(), static_cast<std::size_t>(StructuredLimits::maxEvidencePerItem));
  for (std::size_t i = 0; i < examined; ++i) {
    if (std::optional<AcceptedEvidence> accepted = acceptOne((*evidence)[i], grounding)) {
      result.accepted.push_back(std::move(*accepted));
    }
  }
  return result;
}

std::optional<StructuredInsights> validate(std::string_view modelOutput,
                                           std::string_view transcript,
                                           const TranscriptGroundingContext& context,
                                           std::string_view provider, std::string_view model) {
  // Only an answer that cannot be decoded gives nullopt. One that decodes but holds no usable item
  // still gives a result, with empty lists.
  std::optional<RawInsights> raw = RawInsights::decode(modelOutput);
  if (!raw) return std::nullopt;

  const StructuredGrounding grounding(transcript, context);
  const std::vector<RawInsights::Decision> noDecisions;
  const std::vector<RawInsights::ActionItem> noActionItems;
  // Binds to the decoded list or to the named empty one without copying, so raw and both empty
  // vectors have to live as long as these references.
  const auto& rawDecisions = raw->decisions ? *raw->decisions : noDecisions;
  const auto& rawActionItems = raw->actionItems ? *raw->actionItems : noActionItems;
  const templates::PlaceholderEcho::Matcher& echo = StructuredPrompt::placeholderEchoMatcher();

  StructuredInsights insights;
  insights.v = 1;
  // A reference into the result, so each count below is recorded there directly.
  StructuredDroppedCounts& dropped = insights.dropped;
  // The counts start with the items past the limit, and the loops add the rejected ones: 23
  // decisions with two of the first 20 rejected end at 5.
  dropped.decisions = excess(rawDecisions.size(), StructuredLimits::maxDecisions);
  dropped.actionItems = excess(rawActionItems.size(), StructuredLimits::maxActionItems);

  const std::size_t decisionCount =
      std::min(rawDecisions.size(), static_cast<std::size_t>(StructuredLimits::maxDecisions));
  for (std::size_t i = 0; i < decisionCount; ++i) {
    const RawInsights::Decision& decision = rawDecisions[i];
    std::string statement =
        decision.statement ? clean::line(*decision.statement, StructuredLimits::maxStatementLength)
                           : std::string();
    // Tested after cleaning, so a text made only of white space or control characters is dropped
    // as empty.
    if (statement.empty() || echo.matches(statement)) {
      ++dropped.decisions;
      continue;
    }
    AcceptedEvidenceList evidence = acceptEvidence(decision.evidence, grounding);
    if (evidence.accepted.empty()) {
      ++dropped.decisions;
      continue;
    }
    // Added only once the item is kept; a dropped item counts once as an item and its surplus
    // evidence is not counted as fields.
    dropped.fields += evidence.pastThird;
    insights.decisions.push_back(StructuredDecision{
        .statement = std::move(statement),
        .confidence = confidenceOf(decision.confidence),
        .evidence = storedOf(evidence.accepted),
    });
  }

  const std::size_t actionItemCount =
      std::min(rawActionItems.size(), static_cast<std::size_t>(StructuredLimits::maxActionItems));
  for (std::size_t i = 0; i < actionItemCount; ++i) {
    const RawInsights::ActionItem& item = rawActionItems[i];
    std::string task =
        item.task ? clean::line(*item.task, StructuredLimits::maxTaskLength) : std::string();
    if (task.empty() || echo.matches(task)) {
      ++dropped.actionItems;
      continue;
    }
    AcceptedEvidenceList evidence = acceptEvidence(item.evidence, grounding);
    if (evidence.accepted.empty()) {
      ++dropped.actionItems;
      continue;
    }
    dropped.fields += evidence.pastThird;
    // Copies the quotes, because storedOf() below moves the strings out of evidence.accepted. Only
    // accepted quotes are listed, so a rejected one cannot support an owner or due text.
    std::vector<std::string> quotes;
    quotes.reserve(evidence.accepted.size());
    for (const AcceptedEvidence& entry : evidence.accepted) quotes.push_back(entry.stored.quote);

    // Engine labels pass without support only when the context says the speaker vocabulary is the
    // engine's own; otherwise "me" needs a quote like any other name.
    std::optional<std::string> owner =
        supportedField(item.owner, StructuredLimits::maxOwnerLength, quotes,
                       context.speakerVocabularyIsEngineOwned, dropped.fields);
    // Engine labels are speaker names, so a due text gets no such exception.
    std::optional<std::string> dueText = supportedField(
        item.dueText, StructuredLimits::maxDueTextLength, quotes, false, dropped.fields);
    insights.actionItems.push_back(StructuredActionItem{
        .task = std::move(task),
        .owner = std::move(owner),
        .dueText = std::move(dueText),
        .evidence = storedOf(evidence.accepted),
    });
  }

  // Provider and model come from the caller, not from the decoded answer, and are cleaned and cut
  // like the other texts.
  insights.provider = clean::line(provider, StructuredLimits::maxProviderLength);
  insights.model = clean::line(model, StructuredLimits::maxModelLength);
  return insights;
}

}  // namespace klovi::structured::StructuredValidation
