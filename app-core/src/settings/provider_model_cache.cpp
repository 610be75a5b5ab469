/*
 * Keeps the last fetched model list of each provider in a JSON file of its own, named after the
 * provider, inside directory_. write stores the normalized endpoint beside the rows, and read
 * returns an entry only if that endpoint matches the one asked for, so a list from one server is
 * not offered for another. Both refuse a provider without a menu before its name becomes part of a
 * path. A failed read comes back as none and a failed write as false.
 */
#include "klovi/app/settings/provider_model_cache.h"

#include <cmath>
#include <set>

#include "klovi/app/env/config_writer.h"
#include "klovi/app/settings/provider_model_catalog.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// Slashes escaped, as the file has always been written; the fetch time in
// plain decimal.
constexpr json::WritePolicy kCachePolicy = {.escapeSlash = true,
                                            .shortBackspaceAndFormFeed = true,
                                            .repairUtf8 = true,
                                            .numbers = json::NumberForm::fixedBelowExponent16};

// `text` without the user name and password of its authority; itself when
// it has no "scheme://" or no "@" before the path.
std::string withoutUserInfo(std::string text) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const std::size_t authority = scheme + 3;
  const std::size_t end = text.find_first_of("/?#", authority);
  const std::size_t authorityEnd = end == std::string::npos ? text.size() : end;
  const std::size_t at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at == std::string::npos || at < authority) return text;
  text.erase(authority, at + 1 - authority);
  return text;
}

}  // namespace

std::optional<std::string> ProviderModelCache::normalized(
    const std::optional<std::string>& endpoint) {
  if (!endpoint) return std::nullopt;
  std::string text(platform::unicode::trimWhiteSpace(*endpoint));
  if (text.empty()) return std::nullopt;
  text = withoutUserInfo(std::move(text));
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<ProviderModelCache::Entry> ProviderModelCache::read(
    std::string_view provider, const std::optional<std::string>& endpoint) {
  if (!ProviderModelCatalog::hasMenu(provider)) return std::nullopt;
  const std::string path = directory_ + "/" + std::string(provider) + ".json";
  const auto text = platform::readFile(sys_.fs, path, kReadCap);
  if (!text) return std::nullopt;
  const auto value = json::parseValue(*text);
  if (!value || value->objectValue() == nullptr) return std::nullopt;
  const JSONValue::Object& object = *value->objectValue();

  std::optional<std::string> fileEndpoint;
  if (auto found = object.find("endpoint"); found != object.end()) {
    const std::string* stored = found->second.stringValue();
    if (stored == nullptr) return std::nullopt;
    fileEndpoint = *stored;
  }
  const auto fetched = object.find("fetched_at");
  const auto models = object.find("models");
  if (fetched == object.end() || models == object.end()) return std::nullopt;
  const std::optional<double> seconds = fetched->second.numericValue();
  const JSONValue::Array* rows = models->second.arrayValue();
  if (!seconds || rows == nullptr) return std::nullopt;
  if (!std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  // Both sides are normalized, so a file without an endpoint matches only a request whose endpoint
  // is none or blank.
  if (normalized(fileEndpoint) != normalized(endpoint)) return std::nullopt;

  Entry entry;
  std::set<std::string, std::less<>> seen;
  for (const JSONValue& row : *rows) {
    const JSONValue::Object* option = row.objectValue();
    // One malformed row rejects the whole file rather than giving a partial list.
    if (option == nullptr) return std::nullopt;
    const auto id = option->find("id");
    const auto name = option->find("name");
    if (id == option->end() || name == option->end()) return std::nullopt;
    const std::string* idText = id->second.stringValue();
    const std::string* nameText = name->second.stringValue();
    if (idText == nullptr || nameText == nullptr) return std::nullopt;
    // An empty id is skipped, and for a repeated id the first row's name wins.
    if (idText->empty() || !seen.insert(*idText).second) continue;
    entry.models.push_back({*idText, *nameText});
  }
  // Through whole microseconds, which a double holds exactly for any date
  // near ours; nanoseconds would not round-trip.
  entry.fetchedAt = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::microseconds(std::llround(*seconds * 1e6))));
  return entry;
}

bool ProviderModelCache::write(std::string_view provider,
                               const std::optional<std::string>& endpoint,
                               const std::vector<ProviderModelOption>& models, TimePoint now) {
  if (!ProviderModelCatalog::hasMenu(provider)) return false;
  JSONValue::Object object;
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Seconds with a fraction, cut to whole microseconds, which read restores by rounding.
  object["fetched_at"] = JSONValue::number(static_cast<double>(micros) / 1e6);
  // normalized has already removed the user name and password, so they do not reach the file.
  if (auto kept = normalized(endpoint)) object["endpoint"] = JSONValue::string(std::move(*kept));
  JSONValue::Array rows;
  for (const ProviderModelOption& option : models) {
    rows.push_back(JSONValue::object(
        {{"id", JSONValue::string(option.id)}, {"name", JSONValue::string(option.name)}}));
  }
  object["models"] = JSONValue::array(std::move(rows));
  const auto payload = json::write(object, kCachePolicy);
  if (!payload) return false;
  if (!sys_.fs.createDirectories(directory_, 0700)) return false;
  ConfigWriter writer(sys_, refusals_);
  return writer
      .commitAtomically(*payload, directory_ + "/" + std::string(provider) + ".json", directory_,
                        std::nullopt)
      .has_value();
}

}  // namespace klovi::app
