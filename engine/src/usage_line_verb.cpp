// usage-line: checks its operands and options, then prints one ledger line.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <span>

#include "klovi/engine/usage_line.h"
#include "structured_output_files.h"
#include "verb_flags.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

// The skip reasons of a structured extraction, in their declared order.
std::array<std::string_view, structured::allStructuredSkipReasons.size()> skipReasonWords() {
  // The array takes its length from the declared list of reasons, so a reason added there gets its
  // slot and its word here with no edit.
  std::array<std::string_view, structured::allStructuredSkipReasons.size()> words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = structured::rawValue(structured::allStructuredSkipReasons[i]);
  }
  return words;
}

// Sorts a copy, so the caller's array keeps its own order: the words "b", "a" come out as "a, b".
template <std::size_t N>
std::string sortedList(const std::array<std::string_view, N>& words) {
  auto sorted = words;
  std::sort(sorted.begin(), sorted.end());
  return fmt::format("{}", fmt::join(sorted, ", "));
}

// The line's options and the verb's own switches.
struct Parsed : UsageLineOptions {
  bool noTranscript = false;
  bool retryEvent = false;
  bool withBlurb = false;
  // Empty until the option is given. An empty word given as the path still counts as given,
  // because later checks ask only whether a value is present.
  std::optional<std::string> structuredPath;
  std::optional<structured::StructuredSkipReason> skipReason;
};

using UsageFlag = Flag<Parsed>;
using Stored = std::expected<void, Refusal>;

// The flag's name comes from its table entry, so one function words the refusal for every option
// that accepts a fixed list.
[[nodiscard]] Stored refuseUnlisted(const UsageFlag& flag, const std::string& list) {
  return std::unexpected(Refusal{fmt::format("usage-line: {} must be one of {}", flag.name, list)});
}

// A value from `Words`, stored as given.
template <auto Member, const auto& Words>
[[nodiscard]] Stored storeListed(Parsed& p, const UsageFlag& flag, const std::string& value) {
  // The match is exact and case-sensitive. A refused value returns before the store, so the field
  // keeps what it held.
  if (std::find(Words.begin(), Words.end(), value) == Words.end()) {
    return refuseUnlisted(flag, sortedList(Words));
  }
  p.*Member = value;
  return {};
}

[[nodiscard]] Stored storeSource(Parsed& p, const UsageFlag&, const std::string& value) {
  if (value != "import" && value != "import-audio") {
    return std::unexpected(Refusal{"usage-line: --source must be import or import-audio"});
  }
  p.source = value;
  return {};
}

[[nodiscard]] Stored storeSkipReason(Parsed& p, const UsageFlag& flag, const std::string& value) {
  // Compares against the same words the refusal lists, so what is accepted and what is advertised
  // agree. The reason itself is kept, not its text, because the skipped envelope is built from it
  // once all options are read.
  for (structured::StructuredSkipReason reason : structured::allStructuredSkipReasons) {
    if (structured::rawValue(reason) != value) continue;
    p.skipReason = reason;
    return {};
  }
  return refuseUnlisted(flag, sortedList(skipReasonWords()));
}

[[nodiscard]] Stored storeSummaryModel(Parsed& p, const UsageFlag&, const std::string& value) {
  if (!isValidSummaryModel(value)) {
    return std::unexpected(
        Refusal{"usage-line: --summary-model must be 1 to 128 of A-Z a-z 0-9 . _ : / @ + -"});
  }
  p.summaryModel = value;
  return {};
}

// Table order is usage-line order. --summary-model must stay directly after --summary-provider,
// since it is printed inside the previous flag's brackets: "[--summary-provider <provider>
// --summary-model <model>]".
constexpr UsageFlag kFlags[] = {
    {.name = "--target", .value = "<path>", .set = storeValue<&Parsed::target>},
    {.name = "--marker", .value = "<id>", .set = storeValue<&Parsed::marker>},
    {.name = "--source", .value = "<import|import-audio>", .set = storeSource},
    {.name = "--no-transcript", .set = switchOn<&Parsed::noTranscript>},
    {.name = "--retry-event", .set = switchOn<&Parsed::retryEvent>},
    {.name = "--with-blurb", .set = switchOn<&Parsed::withBlurb>},
    {.name = "--structured",
     .value = "<envelope.json>",
     .set = storeValue<&Parsed::structuredPath>},
    {.name = "--structured-skipped",
     .value = "<reason>",
     .valueNoun = "a reason",
     .set = storeSkipReason},
    {.name = "--error-class",
     .value = "<class>",
     .set = storeListed<&Parsed::errorClass, kLedgerErrorClasses>},
    {.name = "--fallback-from",
     .value = "<provider>",
     .set = storeListed<&Parsed::fallbackFrom, kLedgerFallbackProviders>},
    {.name = "--summary-provider",
     .value = "<provider>",
     .set = storeListed<&Parsed::summaryProvider, kLedgerSummaryProviders>},
    {.name = "--summary-model",
     .value = "<model>",
     .joinsPrevious = true,
     .set = storeSummaryModel},
};

const std::string& usage() {
  static const std::string text = fmt::format(
      "usage: klovi-engine usage-line <transcript.json|-> <audio.m4a|-> <ts> <status> <summary> {}",
      flagsUsage(kFlags));
  return text;
}

// The line for a refused option: the usage line for a word that is no
// option, else the option's own line.
std::string refusalLine(const FlagError<Parsed>& error) {
  using Kind = FlagError<Parsed>::Kind;
  // With --marker as the last word, the missing-value case gives "usage-line: --marker requires a
  // value"; --structured-skipped ends in "a reason" instead, from its own noun.
  switch (error.kind) {
    case Kind::unknown:
      return usage();
    case Kind::missingValue:
      return fmt::format("usage-line: {} requires {}", error.word, error.flag->valueNoun);
    case Kind::badValue:
      return error.line;
  }
  return usage();
}

}  // namespace

// Every malformed command line is refused with status 2 before a file is read. Standard output is
// written once, at the end, so a failed run leaves nothing there.
int runUsageLine(const Operands& operands, EngineServices& services, EngineIo& io) {
  // All five operands are required in every form, even where one goes unused: --no-transcript
  // ignores the first, and --retry-event also ignores the fourth and fifth.
  if (operands.size() < 5) return fail(io.err, usage(), 2);
  std::int64_t timestamp = 0;
  if (!parseInteger(operands[2], timestamp)) {
    return fail(io.err, "usage-line: <ts> must be an integer unix timestamp", 2);
  }

  // The options follow the five operands, whatever those look like.
  Parsed p;
  // With exactly five operands the span is empty and every option keeps its default.
  if (auto parsed = parseFlags(std::span(operands).subspan(5), kFlags, p); !parsed) {
    return fail(io.err, refusalLine(parsed.error()), 2);
  }

  // The shared brackets in the usage line enforce nothing, so the pair is checked here, after all
  // options are read, and may come in either order. The test is true when exactly one of the two
  // was given.
  if (p.summaryProvider.has_value() != p.summaryModel.has_value()) {
    return fail(io.err, "usage-line: --summary-provider and --summary-model go together", 2);
  }
  std::optional<std::string> audio;
  // An empty word and "-" both mean that there is no recording.
  if (!operands[1].empty() && operands[1] != "-") audio = operands[1];
  // Both options fill the same structured record, so accepting both would let the skip reason
  // overwrite the envelope's record.
  if (p.structuredPath && p.skipReason) {
    return fail(io.err, "usage-line: --structured and --structured-skipped are mutually exclusive",
                2);
  }
  if (p.structuredPath) {
    // An envelope that cannot be used leaves the line without the key; the
    // loader has said why, and the line itself is still wanted.
    auto envelope =
        loadStructuredEnvelopeRecord(services.fs, *p.structuredPath, [&io](std::string_view line) {
          io.err << std::string(line) + "\n" << std::flush;
        });
    if (envelope) p.structured = usageStructuredRecord(*envelope);
  }
  if (p.skipReason) {
    p.structured =
        usageStructuredRecord(structured::StructuredEnvelope::skipped(*p.skipReason, false));
  }

  std::string line;
  // The order decides when both switches are given: --retry-event wins over --no-transcript. Only
  // the last branch takes the transcript operand, and only it can fail, with status 1.
  if (p.retryEvent) {
    line = retryEventLine(timestamp, audio, p);
  } else if (p.noTranscript) {
    line = noTranscriptUsageLine(services.fs, services.clock, audio, timestamp, operands[3],
                                 operands[4], p);
  } else {
    auto built = usageLine(services.fs, services.clock, operands[0], audio, timestamp, operands[3],
                           operands[4], p);
    if (!built) return fail(io.err, "usage-line: " + built.error().description(), 1);
    line = std::move(*built);
  }
  std::string output = line + "\n";
  if (p.withBlurb) {
    // The blurb is made from the line without its newline. When there is none, the ledger line is
    // printed alone.
    if (auto blurb = usageBlurb(line)) output += *blurb + "\n";
  }
  io.out << output << std::flush;
  return 0;
}

}  // namespace klovi::engine::internal
