#include "klovi/library/history_vocabulary.h"

#include <array>
#include <utility>

namespace klovi::library {
namespace {

template <typename E, std::size_t N>
std::optional<E> parseRaw(const std::array<std::pair<E, std::string_view>, N>& table,
                          std::string_view raw) {
  for (const auto& [value, text] : table) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

template <typename E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [candidate, text] : table) {
    if (candidate == value) return text;
  }
  return {};
}

constexpr std::array<std::pair<HistorySource, std::string_view>, 4> kSources = {{
    {HistorySource::recording, "recording"},
    {HistorySource::importText, "import"},
    {HistorySource::importAudio, "import-audio"},
    {HistorySource::split, "split"},
}};

constexpr std::array<std::pair<HistorySummaryProvider, std::string_view>, 5> kProviders = {{
    {HistorySummaryProvider::openai, "openai"},
    {HistorySummaryProvider::anthropic, "anthropic"},
    {HistorySummaryProvider::azure, "azure"},
    {HistorySummaryProvider::ollama, "ollama"},
    {HistorySummaryProvider::localMLX, "local-mlx"},
}};

constexpr std::array<std::pair<HistoryFallbackProvider, std::string_view>, 4> kFallbacks = {{
    {HistoryFallbackProvider::openai, "openai"},
    {HistoryFallbackProvider::anthropic, "anthropic"},
    {HistoryFallbackProvider::azure, "azure"},
    {HistoryFallbackProvider::ollama, "ollama"},
}};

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
  if (model.empty() || model.size() > 128) return false;
  for (const char c : model) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("._:/@+-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace klovi::library
