/*
 * Turns a configured activation mode into one that can be used, with a warning when the text is
 * not understood. The last overload looks the value up through QuickNoteDestinationResolver and
 * hands it on, so both resolvers follow the rules of resolveActivation().
 */
#include "klovi/voice/quick_notes/quick_note_activation.h"

#include "klovi/platform/unicode.h"
#include "klovi/voice/engines/config_warning_text.h"
#include "klovi/voice/quick_notes/quick_note_destination.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kWarningQuoteLimit = 60;

}  // namespace

std::optional<QuickNoteActivationMode> activationModeFromRaw(std::string_view raw) {
  if (raw == "toggle") return QuickNoteActivationMode::toggle;
  if (raw == "hold") return QuickNoteActivationMode::hold;
  return std::nullopt;
}

const char* rawText(QuickNoteActivationMode mode) {
  return mode == QuickNoteActivationMode::toggle ? "toggle" : "hold";
}

ResolvedActivation resolveActivation(std::optional<std::string_view> raw,
                                     QuickNoteActivationMode defaultMode) {
  // A missing value and one of white space only both count as not set, and give the default
  // without a warning.
  const std::string_view value = platform::unicode::trimAsciiWhiteSpace(raw.value_or(""));
  const std::string defaultText = rawText(defaultMode);
  if (value.empty()) return {defaultMode, defaultText, std::nullopt};
  // Matching uses a lowered copy, so " Hold " is trimmed to "Hold" and found as "hold", while
  // value keeps the user's spelling for the warning.
  std::string lowered(value);
  // The modes are ASCII words, so ASCII folding is all a match can need.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (auto mode = activationModeFromRaw(lowered)) return {*mode, lowered, std::nullopt};
  // An unknown word never fails the call: the default applies, and the warning quotes the word,
  // sanitized under the quote limit.
  return {defaultMode, defaultText,
          "\"" + ConfigWarningText::sanitized(value, kWarningQuoteLimit) +
              "\" isn't a valid activation mode. Using " + defaultText + " instead."};
}

ResolvedActivation QuickNoteActivationResolver::resolve(std::optional<std::string_view> raw) {
  return resolveActivation(raw, kDefaultMode);
}

ResolvedActivation QuickNoteActivationResolver::resolve(
    const std::string& configEnvPath, const std::map<std::string, std::string>& processEnv,
    platform::FileSystem& fs, platform::Environment& system, library::RefusalLog& refusals) {
  const auto value = QuickNoteDestinationResolver::envValue(kEnvKey, configEnvPath, processEnv, fs,
                                                            system, refusals);
  if (value) return resolve(std::string_view(*value));
  return resolve(std::nullopt);
}

}  // namespace klovi::voice
