/*
 * Indexes the scenario ids found in ledger lines by marker and by audio path, and answers lookups
 * from those two maps. A line must pass a cheap byte search before it is parsed as JSON, and one
 * that fails a check is skipped without a report. Later lines overwrite earlier ones under the
 * same key, so the order of adding decides which scenario wins.
 */
#include "klovi/delivery/core/scenario_tags.h"

#include <string.h>

#include "klovi/delivery/core/json.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {
namespace {

constexpr size_t kMaxKeyBytes = 4096;

struct TagLine {
  std::optional<std::string> event;
  std::optional<std::string> marker;
  std::optional<std::string> audio;
  std::optional<std::string> scenario;

  // The first field that fails to read ends the decode, so add() then drops the whole line.
  [[nodiscard]] static std::expected<TagLine, DecodeFailure> decode(const ObjectReader& reader) {
    TagLine line;
    line.event = KLOVI_TRY(reader.optionalString("event"));
    line.marker = KLOVI_TRY(reader.optionalString("marker"));
    line.audio = KLOVI_TRY(reader.optionalString("audio"));
    line.scenario = KLOVI_TRY(reader.optionalString("scenario"));
    return line;
  }
};

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool ScenarioTags::isValidID(std::string_view id) {
  // The empty test comes first because front() needs a character. "a.b-1" passes; "-a" fails on
  // its first character.
  if (id.empty() || id.size() > 32 || !isAsciiAlnum(id.front())) return false;
  for (char c : id) {
    if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

void ScenarioTags::add(std::string_view line) {
  // One decoder per thread: indexes are built line by line, often many.
  thread_local LineDecoder decoder;
  add(line, decoder);
}

void ScenarioTags::add(std::string_view line, LineDecoder& decoder) {
  // memmem rather than find(): a ledger line holds dozens of quotes, and
  // find() stops at each one to compare.
  constexpr std::string_view kKey = "\"scenario\"";
  // The search can only rule a line out: the quoted key may sit in a nested object, so the decode
  // below still decides.
  if (::memmem(line.data(), line.size(), kKey.data(), kKey.size()) == nullptr) return;
  auto tag =
      decoder.visit(line, [](const ValueReader& root) -> std::expected<TagLine, DecodeFailure> {
        auto object = root.readObject();
        if (!object) return std::unexpected(std::move(object).error());
        return TagLine::decode(*object);
      });
  if (!tag || tag->event != event || !tag->scenario || !isValidID(*tag->scenario)) return;
  // Marker and audio are judged separately, so one line may be filed under both, either or
  // neither.
  if (tag->marker && !tag->marker->empty() && tag->marker->size() <= kMaxKeyBytes) {
    byMarker_.insert_or_assign(*tag->marker, *tag->scenario);
  }
  // Only absolute paths become keys; an empty path fails starts_with too.
  if (tag->audio && tag->audio->starts_with('/') && tag->audio->size() <= kMaxKeyBytes) {
    byAudio_.insert_or_assign(*tag->audio, *tag->scenario);
  }
}

std::optional<std::string> ScenarioTags::scenario(std::optional<std::string_view> marker,
                                                  std::optional<std::string_view> audio) const {
  // The marker takes precedence; an unknown marker still falls through to the audio path.
  if (marker && !marker->empty()) {
    auto hit = byMarker_.find(*marker);
    if (hit != byMarker_.end()) return hit->second;
  }
  if (audio && !audio->empty()) {
    auto hit = byAudio_.find(*audio);
    if (hit != byAudio_.end()) return hit->second;
  }
  return std::nullopt;
}

bool ScenarioTags::contains(std::optional<std::string_view> marker,
                            std::optional<std::string_view> audio) const {
  return scenario(marker, audio).has_value();
}

}  // namespace klovi::delivery
