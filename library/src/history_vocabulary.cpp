/*
 * Maps the source and provider enums of a history row to their stored words and back, through one
 * table per enum that serves both directions, so an edited entry changes reading and writing
 * together. HistorySummaryModel::make builds on this: it parses the provider word, checks the
 * model name, and gives nothing when either is refused.
 */
#include "klovi/library/history_vocabulary.h"

#include "raw_values.h"

namespace klovi::library {
namespace {

using internal::parseRaw;
using internal::rawOf;
using internal::RawTable;

// The word for importText is plain "import", not "import-text".
constexpr RawTable<HistorySource> kSources[] = {
    {HistorySource::recording, "recording"},
    {HistorySource::importText, "import"},
    {HistorySource::importAudio, "import-audio"},
    {HistorySource::split, "split"},
};

constexpr RawTable<HistorySummaryProvider> kProviders[] = {
    {HistorySummaryProvider::openai, "openai"},
    {HistorySummaryProvider::anthropic, "anthropic"},
    {HistorySummaryProvider::azure, "azure"},
    {HistorySummaryProvider::ollama, "ollama"},
    {HistorySummaryProvider::localMLX, "local-mlx"},
};

// Has no "local-mlx" entry, unlike kProviders, so the two tables are not interchangeable.
constexpr RawTable<HistoryFallbackProvider> kFallbacks[] = {
    {HistoryFallbackProvider::openai, "openai"},
    {HistoryFallbackProvider::anthropic, "anthropic"},
    {HistoryFallbackProvider::azure, "azure"},
    {HistoryFallbackProvider::ollama, "ollama"},
};

}  // namespace

std::string_view rawValue(HistorySource source) { return rawOf(kSources, source); }
std::string_view rawValue(HistorySummaryProvider provider) { return rawOf(kProviders, provider); }
std::string_view rawValue(HistoryFallbackProvider provider) { return rawOf(kFallbacks, provider); }

std::optional<HistorySource> parseHistorySource(std::string_view raw) {
  return parseRaw(kSources, raw);
}
std::optional<HistorySummaryProvider> parseSummaryProvider(std::string_view raw) {
  return parseRaw(kProviders, raw);
}
std::optional<HistoryFallbackProvider> parseFallbackProvider(std::string_view raw) {
  return parseRaw(kFallbacks, raw);
}

std::optional<HistorySummaryModel> HistorySummaryModel::make(std::string_view provider,
                                                             std::string_view model) {
  const auto parsed = parseSummaryProvider(provider);
  if (!parsed || !isValidModel(model)) return std::nullopt;
  return HistorySummaryModel{*parsed, std::string(model)};
}

bool HistorySummaryModel::isValidModel(std::string_view model) {
  // The limit counts bytes: 128 pass, 129 do not.
  if (model.empty() || model.size() > 128) return false;
  for (const char c : model) {
    // The ranges are spelled out so that the locale plays no part and bytes of non-ASCII letters
    // are refused. "org/model-1.5" passes; "my model" fails at the space.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("._:/@+-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace klovi::library
