/*
 * Helpers that decide whether a transcript holds speech, whether a failed generation may be the
 * prompt's fault, and how text and prompts are put together. The speech test splits the transcript
 * into trimmed lines and discards headings, notices, source lines and bare time stamps; the first
 * line left over settles it. The functions keep no state between calls.
 */
#include "templated_summary_utilities.h"

#include <string>

#include "klovi/platform/unicode.h"

namespace klovi::summarize::TemplatedSummarize {
namespace {

// These two lines are compared whole and byte for byte, so they must match what the transcript
// writer emits. A line that differs would be taken for speech.
constexpr std::string_view kTranscriptHeading = "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript";
constexpr std::string_view kEmptyTranscriptNotice = "> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript.";

// The characters Markdown gives a meaning to, each one byte.
constexpr std::string_view kMarkdownSpecials = "\\`*_[]()<>&!~";

std::string_view trimSpacesAndTabs(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// For a line that opens with "_[": whether only spaces and tabs follow the
// first "]_". A line without a closing "]_" is not a bare stamp.
bool isBareStamp(std::string_view line) {
  // In "_[00:12]_" the closing pair is at 7 and nothing follows position 9, so the stamp is bare.
  // "_[00:12]_ hello" leaves "hello" and is not.
  std::size_t close = line.find("]_");
  if (close == std::string_view::npos) return false;
  return trimSpacesAndTabs(line.substr(close + 2)).empty();
}

}  // namespace

// Expects a line already trimmed of spaces and tabs, because the tests look at its exact first and
// last characters.
bool isTranscriptScaffolding(std::string_view line) {
  if (line == kTranscriptHeading || line == kEmptyTranscriptNotice) return true;
  if ((line.starts_with("_Audio: ") || line.starts_with("_Source: ")) && line.ends_with("_")) {
    return true;
  }
  if (line.starts_with("**") && line.ends_with("_")) {
    // Splits a speaker label from its stamp. In "**Speaker 1** _[00:12]_" the label ends at 11 and
    // the rest from 14 is a bare stamp, so nobody has spoken yet. Words after the stamp make the
    // line speech, even if they end in an underscore.
    std::size_t labelEnd = line.find("** ");
    if (labelEnd == std::string_view::npos) return false;
    std::string_view rest = line.substr(labelEnd + 3);
    return rest.starts_with("_[") && isBareStamp(rest);
  }
  return false;
}

bool transcriptHasSpeech(std::string_view transcript) {
  std::size_t pos = 0;
  // The bound includes the size itself, so an empty transcript or one ending in a line break gets
  // a last pass over an empty line and then leaves at the break below.
  while (pos <= transcript.size()) {
    // "\r\n", a lone "\r" and "\n" all end a line.
    std::size_t end = transcript.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = transcript.size();
    std::string_view line = trimSpacesAndTabs(transcript.substr(pos, end - pos));
    if (!line.empty() && !isTranscriptScaffolding(line)) {
      if (!line.starts_with("_[") || !isBareStamp(line)) return true;
    }
    if (end == transcript.size()) break;
    pos = end +
          ((transcript[end] == '\r' && end + 1 < transcript.size() && transcript[end + 1] == '\n')
               ? 2
               : 1);
  }
  return false;
}

// A usable summary or a specific error class rules the prompt out at once, and so does a failure
// without detail. Only then does the kind of failure decide.
bool isPromptAttributable(const std::optional<std::string>& summary,
                          std::optional<ErrorClass> errorClass,
                          const std::optional<FailureDetail>& failureDetail) {
  if (summary && !platform::unicode::trimWhiteSpace(*summary).empty()) return false;
  if (errorClass && *errorClass != ErrorClass::other) return false;
  if (!failureDetail) return false;
  switch (failureDetail->kind()) {
    case FailureDetail::Kind::httpStatus: {
      int status = failureDetail->status();
      // These statuses reject the request itself, which another prompt may change. A 401 or 500
      // does not depend on the prompt and gives false.
      return status == 400 || status == 413 || status == 422;
    }
    case FailureDetail::Kind::unusableResponse:
    case FailureDetail::Kind::generationFailed:
    case FailureDetail::Kind::reasoningWithoutAnswer:
      return true;
    case FailureDetail::Kind::transport:
    case FailureDetail::Kind::preflight:
    case FailureDetail::Kind::lockContended:
    case FailureDetail::Kind::reasoningExhausted:
    case FailureDetail::Kind::reasoningRetryTimedOut:
      return false;
  }
  return false;
}

// Puts a backslash before each special character, so "a*b" becomes "a\*b". Walking by grapheme
// keeps multi-byte characters whole.
std::string markdownEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view character : platform::unicode::graphemes(text)) {
    // A special character carrying combining marks is a different character
    // to a reader, and Markdown does not act on it either.
    if (character.size() == 1 && kMarkdownSpecials.find(character[0]) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.append(character);
  }
  return out;
}

// The block is appended directly after the prompt, so any separator must already be part of it. An
// empty block leaves the prompt unchanged.
SummarizeOutcome generate(const SummarizeProvider& provider, std::string_view transcript,
                          std::string_view systemPrompt, std::int64_t maxTokens, const EnvMap& env,
                          std::string_view instructionsBlock,
                          const std::optional<SummarizeOptions>& options) {
  std::string system;
  system.reserve(systemPrompt.size() + instructionsBlock.size());
  system.append(systemPrompt);
  system.append(instructionsBlock);
  return provider.summarize(transcript, system, maxTokens, env, options);
}

}  // namespace klovi::summarize::TemplatedSummarize
