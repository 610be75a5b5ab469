// usage-line: checks its operands and options, then prints one ledger line.
#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "klovi/engine/internal/verbs.h"
#include "klovi/engine/structured_output_files.h"
#include "klovi/engine/usage_line.h"

namespace klovi::engine::internal {
namespace {

constexpr std::string_view kUsage =
    "usage: klovi-engine usage-line <transcript.json|-> <audio.m4a|-> <ts> <status> <summary> "
    "[--target <path>] [--marker <id>] [--source <import|import-audio>] [--no-transcript] "
    "[--retry-event] [--with-blurb] [--structured <envelope.json>] [--structured-skipped "
    "<reason>] [--error-class <class>] [--fallback-from <provider>] [--summary-provider "
    "<provider> --summary-model <model>]";

// The skip reasons of a structured extraction, in their declared order.
std::array<std::string_view, structured::allStructuredSkipReasons.size()> skipReasonWords() {
  std::array<std::string_view, structured::allStructuredSkipReasons.size()> words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = structured::rawValue(structured::allStructuredSkipReasons[i]);
  }
  return words;
}

template <std::size_t N>
std::string sortedList(const std::array<std::string_view, N>& words) {
  auto sorted = words;
  std::sort(sorted.begin(), sorted.end());
  return fmt::format("{}", fmt::join(sorted, ", "));
}

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

struct Parsed {
  UsageLineOptions options;
  bool noTranscript = false;
  bool retryEvent = false;
  bool withBlurb = false;
  std::optional<std::string> structuredPath;
  std::optional<std::string> skipReason;
};

struct ValueOption {
  std::string_view name;
  std::string_view missing;  // the "requires ..." word
  // Checks the value and stores it; answers the error line, or "".
  std::function<std::string(const std::string&, Parsed&)> accept;
};

std::string restricted(std::string_view option, const std::string& value,
                       std::optional<std::string>& slot, std::string list, bool ok) {
  if (!ok) return fmt::format("usage-line: {} must be one of {}", option, list);
  slot = value;
  return {};
}

const std::vector<ValueOption>& valueOptions() {
  static const std::vector<ValueOption> options = {
      {"--target", "a value",
       [](const std::string& v, Parsed& p) { p.options.target = v; return std::string(); }},
      {"--marker", "a value",
       [](const std::string& v, Parsed& p) { p.options.marker = v; return std::string(); }},
      {"--source", "a value",
       [](const std::string& v, Parsed& p) {
         if (v != "import" && v != "import-audio") {
           return std::string("usage-line: --source must be import or import-audio");
         }
         p.options.source = v;
         return std::string();
       }},
      {"--structured", "a value",
       [](const std::string& v, Parsed& p) { p.structuredPath = v; return std::string(); }},
      {"--structured-skipped", "a reason",
       [](const std::string& v, Parsed& p) {
         return restricted("--structured-skipped", v, p.skipReason, sortedList(skipReasonWords()),
                           oneOf(skipReasonWords(), v));
       }},
      {"--error-class", "a value",
       [](const std::string& v, Parsed& p) {
         return restricted("--error-class", v, p.options.errorClass,
                           sortedList(kLedgerErrorClasses), oneOf(kLedgerErrorClasses, v));
       }},
      {"--fallback-from", "a value",
       [](const std::string& v, Parsed& p) {
         return restricted("--fallback-from", v, p.options.fallbackFrom,
                           sortedList(kLedgerFallbackProviders),
                           oneOf(kLedgerFallbackProviders, v));
       }},
      {"--summary-provider", "a value",
       [](const std::string& v, Parsed& p) {
         return restricted("--summary-provider", v, p.options.summaryProvider,
                           sortedList(kLedgerSummaryProviders),
                           oneOf(kLedgerSummaryProviders, v));
       }},
      {"--summary-model", "a value",
       [](const std::string& v, Parsed& p) {
         if (!isValidSummaryModel(v)) {
           return std::string(
               "usage-line: --summary-model must be 1 to 128 of A-Z a-z 0-9 . _ : / @ + -");
         }
         p.options.summaryModel = v;
         return std::string();
       }},
  };
  return options;
}

}  // namespace

int runUsageLine(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.size() < 5) return fail(io.err, kUsage, 2);
  std::int64_t timestamp = 0;
  if (!parseInteger(operands[2], timestamp)) {
    return fail(io.err, "usage-line: <ts> must be an integer unix timestamp", 2);
  }

  Parsed p;
  for (std::size_t i = 5; i < operands.size(); ++i) {
    const std::string& arg = operands[i];
    if (arg == "--no-transcript") {
      p.noTranscript = true;
      continue;
    }
    if (arg == "--retry-event") {
      p.retryEvent = true;
      continue;
    }
    if (arg == "--with-blurb") {
      p.withBlurb = true;
      continue;
    }
    const auto& options = valueOptions();
    auto option = std::find_if(options.begin(), options.end(),
                               [&](const ValueOption& o) { return o.name == arg; });
    if (option == options.end()) return fail(io.err, kUsage, 2);
    if (i + 1 >= operands.size()) {
      return fail(io.err, fmt::format("usage-line: {} requires {}", arg, option->missing), 2);
    }
    std::string error = option->accept(operands[++i], p);
    if (!error.empty()) return fail(io.err, error, 2);
  }

  if (p.options.summaryProvider.has_value() != p.options.summaryModel.has_value()) {
    return fail(io.err, "usage-line: --summary-provider and --summary-model go together", 2);
  }
  std::optional<std::string> audio;
  if (!operands[1].empty() && operands[1] != "-") audio = operands[1];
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
    if (envelope) p.options.structured = usageStructuredRecord(*envelope);
  }
  if (p.skipReason) {
    auto reason = std::find_if(structured::allStructuredSkipReasons.begin(),
                               structured::allStructuredSkipReasons.end(),
                               [&](structured::StructuredSkipReason r) {
                                 return structured::rawValue(r) == *p.skipReason;
                               });
    p.options.structured =
        usageStructuredRecord(structured::StructuredEnvelope::skipped(*reason, false));
  }

  std::string line;
  if (p.retryEvent) {
    line = retryEventLine(timestamp, audio, p.options);
  } else if (p.noTranscript) {
    line = noTranscriptUsageLine(services.fs, audio, timestamp, operands[3], operands[4],
                                 p.options);
  } else {
    auto built = usageLine(services.fs, operands[0], audio, timestamp, operands[3], operands[4],
                           p.options);
    if (!built) return fail(io.err, "usage-line: " + built.error().description(), 1);
    line = std::move(*built);
  }
  std::string output = line + "\n";
  if (p.withBlurb) {
    if (auto blurb = usageBlurb(line)) output += *blurb + "\n";
  }
  io.out << output << std::flush;
  return 0;
}

}  // namespace klovi::engine::internal
