/*
 * Turns a click token into a typed target or a named rejection, and builds and checks the links
 * that a target may open. A banner's user info is checked for version, shape and expiry first, and
 * its token then goes through the string overload of resolveNotifyClickTarget, which picks a form
 * by exact text or prefix. Once a prefix matches, that form's checker has the last word. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "click_target.h"

#include <cmath>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"

namespace klovi::recorder {
namespace {

constexpr std::string_view kRecordingsToken = "klovi-app:recordings";
constexpr std::string_view kRecordStartToken = "klovi-app:record-start";
constexpr std::string_view kMarkerPrefix = "TRANSCRIPT_PENDING_";
// This prefix itself starts with kMarkerPrefix, so a joined marker must be tested for first; read
// as a plain one it fails, because "JOINED" is not digits.
constexpr std::string_view kJoinedMarkerPrefix = "TRANSCRIPT_PENDING_JOINED_";
constexpr std::string_view kAppleNotesPrefix = "klovi-applenotes://";
constexpr std::string_view kCoreDataPrefix = "x-coredata://";

bool asciiDigits(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Without upperToo only lowercase hex passes, which the Notion ids require; UUIDs and percent
// escapes take both cases.
bool isHex(char c, bool upperToo) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upperToo && c >= 'A' && c <= 'F');
}

// Takes an unsigned char so that the shift gives an index from 0 to 15 for bytes above 0x7F too:
// 0xE9 gives 14 and 9, hence "%E9".
std::string percentByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {'%', kHex[c >> 4], kHex[c & 15]};
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A query value as the platform's URL components write one: what a query
// may hold stays, the item separators and "%" are escaped.
std::string encodeQueryValue(std::string_view value) {
  // "&", "=", "+" and "#" are left out on purpose of this set, so they get escaped and cannot
  // split an item, pass for a space or start a fragment.
  static constexpr std::string_view kKept = "!$'()*,;:@/?";
  std::string out;
  for (unsigned char c : value) {
    if (unreserved(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += percentByte(c);
    }
  }
  return out;
}

// Gives none for a "%" without two hex digits after it, so "%2" fails while "%2F" gives "/". A "+"
// stays a plus. The result can hold any byte, and callers must check its shape after decoding, not
// before.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1], true) || !isHex(text[i + 2], true)) {
      return std::nullopt;
    }
    // The hex check above matters here: stoi alone would accept a sign or a space, or throw on
    // other text. Two hex digits give at most 255, which fits one byte.
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

}  // namespace

std::string_view rawValue(NotifyClickRejection rejection) {
  switch (rejection) {
    case NotifyClickRejection::noTarget:
      return "no-target";
    case NotifyClickRejection::notAbsolutePath:
      return "not-an-absolute-path";
    case NotifyClickRejection::malformedAppleNotes:
      return "malformed-apple-notes-target";
    case NotifyClickRejection::malformedNotion:
      return "malformed-notion-target";
    case NotifyClickRejection::unbuildableURL:
      return "unbuildable-url";
    case NotifyClickRejection::noPayload:
      return "no-klovi-payload";
    case NotifyClickRejection::unsupportedVersion:
      return "unsupported-payload-version";
    case NotifyClickRejection::malformedPayload:
      return "malformed-payload";
    case NotifyClickRejection::expired:
      return "expired";
    case NotifyClickRejection::malformedSilenceTarget:
      return "malformed-ignore-silence-target";
    case NotifyClickRejection::actionOnly:
      return "action-only-target";
    case NotifyClickRejection::malformedOpenNoteTarget:
      return "malformed-open-note-target";
  }
  // Reached only by a value outside the enumerators; with no default label, a compiler can warn
  // when a new one lacks its text.
  return "unknown";
}

bool isRecordingMarker(std::string_view text) {
  if (!text.starts_with(kMarkerPrefix)) return false;
  const std::string_view rest = text.substr(kMarkerPrefix.size());
  // Splits at the first underscore, so a further one lands in the second part and fails the digit
  // test. "TRANSCRIPT_PENDING_1700000000_42" leaves 10 digits and 2 digits and passes.
  const auto split = rest.find('_');
  if (split == std::string_view::npos) return false;
  return asciiDigits(rest.substr(0, split), 1, 12) && asciiDigits(rest.substr(split + 1), 1, 10);
}

namespace open_note {

// The marker is not checked here; a malformed one is refused when the token is resolved.
std::string token(std::string_view marker) {
  return std::string(kTokenPrefix) + std::string(marker);
}

bool isNoteMarker(std::string_view marker) {
  if (marker.starts_with(kJoinedMarkerPrefix)) {
    // Swaps the joined prefix for the plain one so that both kinds share one digit rule:
    // "TRANSCRIPT_PENDING_JOINED_17_4" is tested as "TRANSCRIPT_PENDING_17_4".
    return isRecordingMarker(std::string(kMarkerPrefix) +
                             std::string(marker.substr(kJoinedMarkerPrefix.size())));
  }
  return isRecordingMarker(marker);
}

std::optional<std::string> url(std::string_view marker) {
  if (!isNoteMarker(marker)) return std::nullopt;
  return "klovi://open-note?marker=" + encodeQueryValue(marker);
}

}  // namespace open_note

namespace silence {

std::string token(std::string_view marker) {
  return std::string(kTokenPrefix) + std::string(marker);
}

}  // namespace silence

std::optional<std::string> obsidianOpenURL(std::string_view path) {
  if (!platform::unicode::isValidUtf8(path)) return std::nullopt;
  std::string encoded;
  for (char32_t scalar : platform::unicode::scalars(path)) {
    std::string bytes;
    platform::unicode::appendUtf8(bytes, scalar);
    // Stricter than encodeQueryValue for ASCII, as even "/" is escaped, yet looser beyond it, as
    // letters, marks and digits stay raw. "/a b" becomes "%2Fa%20b", while an "é" is kept as its
    // UTF-8 bytes.
    const bool kept = scalar < 0x80 ? unreserved(static_cast<unsigned char>(scalar))
                                    : platform::unicode::isLetterMarkOrDigit(scalar);
    if (kept) {
      encoded += bytes;
    } else {
      for (unsigned char c : bytes) encoded += percentByte(c);
    }
  }
  return "obsidian://open?path=" + encoded;
}

bool appleNotesUUIDShaped(std::string_view text) {
  static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    if (g > 0) {
      if (at >= text.size() || text[at] != '-') return false;
      ++at;
    }
    for (std::size_t i = 0; i < kGroups[g]; ++i, ++at) {
      if (at >= text.size() || !isHex(text[at], true)) return false;
    }
  }
  // The groups and four hyphens take 36 characters; anything left over fails here.
  return at == text.size();
}

bool appleNotesNoteIdShaped(std::string_view text) {
  if (!text.starts_with(kCoreDataPrefix)) return false;
  std::string_view rest = text.substr(kCoreDataPrefix.size());
  const auto first = rest.find('/');
  if (first == std::string_view::npos) return false;
  const auto second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view last = rest.substr(second + 1);
  return appleNotesUUIDShaped(rest.substr(0, first)) &&
         rest.substr(first + 1, second - first - 1) == "ICNote" && !last.empty() &&
         last.find('/') == std::string_view::npos;
}

std::string appleNotesEmbeddedStoreUUID(std::string_view noteId) {
  if (!noteId.starts_with(kCoreDataPrefix)) return "";
  const std::string_view rest = noteId.substr(kCoreDataPrefix.size());
  // Without a slash, find gives npos and the whole rest is returned; the UUID shape is not checked
  // here, so callers do that first.
  return std::string(rest.substr(0, rest.find('/')));
}

// Parses the token strictly and writes a new link from the decoded values instead of passing the
// text on. Accepted tokens therefore come out in one form, with note_id first, whatever order or
// escaping they came with.
std::optional<std::string> appleNotesNotifyURL(std::string_view token) {
  if (!token.starts_with(kAppleNotesPrefix)) return std::nullopt;
  std::string_view rest = token.substr(kAppleNotesPrefix.size());
  // The authority must be the bare host: no user, password or port.
  const auto authorityEnd = rest.find_first_of("/?#");
  if (rest.substr(0, authorityEnd) != "show") return std::nullopt;
  rest = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  // Both "show?..." and "show/?..." are accepted; any longer path fails the next test.
  if (rest.starts_with("/")) rest.remove_prefix(1);
  if (!rest.starts_with("?")) return std::nullopt;
  rest.remove_prefix(1);
  std::optional<std::string> noteId;
  std::optional<std::string> storeUUID;
  int items = 0;
  while (true) {
    const auto end = rest.find('&');
    const std::string_view item = rest.substr(0, end);
    ++items;
    const auto equals = item.find('=');
    // This also refuses empty items, such as the one after a trailing "&".
    if (equals == std::string_view::npos) return std::nullopt;
    auto value = percentDecode(item.substr(equals + 1));
    if (!value) return std::nullopt;
    const std::string_view name = item.substr(0, equals);
    std::optional<std::string>* slot = name == "note_id"      ? &noteId
                                       : name == "store_uuid" ? &storeUUID
                                                              : nullptr;
    // An unknown name and a repeated one both refuse the whole token, so no value can override an
    // earlier one. Names are compared undecoded, so an escaped name counts as unknown.
    if (slot == nullptr || slot->has_value()) return std::nullopt;
    *slot = std::move(*value);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  if (items != 2 || !noteId || !storeUUID) return std::nullopt;
  // The store named in the query must equal the one inside the note id, byte for byte, so a
  // difference in letter case is refused.
  if (!appleNotesNoteIdShaped(*noteId) || !appleNotesUUIDShaped(*storeUUID) ||
      appleNotesEmbeddedStoreUUID(*noteId) != *storeUUID) {
    return std::nullopt;
  }
  return "klovi-applenotes://show?note_id=" + encodeQueryValue(*noteId) +
         "&store_uuid=" + encodeQueryValue(*storeUUID);
}

std::string notionNotifyPrefix() { return "https://" + std::string(kNotionPageHost) + "/"; }

bool notionNotifyHex32(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!isHex(c, false)) return false;
  }
  return true;
}

// Accepts the prefix and 32 lowercase hex digits, optionally with "#" and 32 more. A title, query
// or further path breaks the length or digit test. What passes has only one spelling, so it is
// returned unchanged.
std::optional<std::string> notionNotifyURL(std::string_view token) {
  const std::string prefix = notionNotifyPrefix();
  if (!token.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = token.substr(prefix.size());
  const auto hash = rest.find('#');
  if (!notionNotifyHex32(rest.substr(0, hash))) return std::nullopt;
  if (hash != std::string_view::npos && !notionNotifyHex32(rest.substr(hash + 1))) {
    return std::nullopt;
  }
  return std::string(token);
}

NotifyClickResolution resolveNotifyClickTarget(std::string_view token) {
  using R = NotifyClickRejection;
  if (token.empty()) return std::unexpected(R::noTarget);
  if (token == kRecordingsToken) return click::Recordings{};
  if (token == kRecordStartToken) return click::StartRecording{};
  if (token.starts_with(silence::kTokenPrefix)) {
    const std::string_view marker = token.substr(silence::kTokenPrefix.size());
    // A bad marker returns its own reason instead of trying later forms, so the log names the form
    // that was meant.
    if (!isRecordingMarker(marker)) return std::unexpected(R::malformedSilenceTarget);
    return click::IgnoreSilence{std::string(marker)};
  }
  if (token.starts_with(open_note::kTokenPrefix)) {
    const std::string_view marker = token.substr(open_note::kTokenPrefix.size());
    if (!open_note::isNoteMarker(marker)) return std::unexpected(R::malformedOpenNoteTarget);
    return click::OpenNote{std::string(marker)};
  }
  // Any token with a leading slash is taken as a file path and opened through an obsidian link;
  // whether the file exists is not checked.
  if (token.starts_with("/")) {
    auto url = obsidianOpenURL(token);
    if (!url) return std::unexpected(R::unbuildableURL);
    return click::Url{std::move(*url)};
  }
  if (token.starts_with(kAppleNotesPrefix)) {
    auto url = appleNotesNotifyURL(token);
    if (!url) return std::unexpected(R::malformedAppleNotes);
    return click::Url{std::move(*url)};
  }
  if (token.starts_with(notionNotifyPrefix())) {
    auto url = notionNotifyURL(token);
    if (!url) return std::unexpected(R::malformedNotion);
    return click::Url{std::move(*url)};
  }
  return std::unexpected(R::notAbsolutePath);
}

namespace payload {

json::JSONValue::Object make(const std::string& token, std::optional<double> expiresAt) {
  json::JSONValue::Object info;
  info.emplace(kVersionKey, json::JSONValue::integer(kVersion));
  info.emplace(kTargetKey, json::JSONValue::string(token));
  // Without a stamp the key is left out, which the freshness check reads as a click that does not
  // expire.
  if (expiresAt) info.emplace(kExpiresAtKey, json::JSONValue::number(*expiresAt));
  return info;
}

std::string encode(const json::JSONValue::Object& userInfo) {
  auto text = json::write(userInfo, json::WritePolicy{});
  // Only a non-finite stamp fails to write; such a banner carries nothing.
  return text ? *text : std::string();
}

std::optional<json::JSONValue::Object> decode(std::string_view bytes) {
  auto value = json::parseValue(bytes);
  if (!value || value->objectValue() == nullptr) return std::nullopt;
  // Returns a copy, since the parsed value ends with this function.
  return *value->objectValue();
}

}  // namespace payload

NotifyClickFreshness notifyClickFreshness(const json::JSONValue* expiresAt, double now) {
  if (expiresAt == nullptr) return NotifyClickFreshness::noStamp;
  const auto stamp = expiresAt->numericValue();
  if (!stamp || !std::isfinite(*stamp)) return NotifyClickFreshness::expired;
  // The stamp itself is already too late: with a stamp of 100, a click at 99.5 is fresh and one at
  // 100 is expired.
  return now < *stamp ? NotifyClickFreshness::fresh : NotifyClickFreshness::expired;
}

NotifyClickResolution resolveNotifyClickTarget(const json::JSONValue::Object& userInfo,
                                               double now) {
  using R = NotifyClickRejection;
  const auto version = userInfo.find(payload::kVersionKey);
  // The version is looked up first: without it the user info is not taken as a click payload at
  // all, so the reason is noPayload rather than malformedPayload.
  if (version == userInfo.end()) return std::unexpected(R::noPayload);
  if (version->second.intValue() != payload::kVersion) {
    return std::unexpected(R::unsupportedVersion);
  }
  const auto target = userInfo.find(payload::kTargetKey);
  if (target == userInfo.end() || target->second.stringValue() == nullptr) {
    return std::unexpected(R::malformedPayload);
  }
  const auto stamp = userInfo.find(payload::kExpiresAtKey);
  // Expiry is tested before the token is parsed, so a stale banner with a bad token reports
  // expired. Only the expired result stops here; noStamp passes like fresh.
  if (notifyClickFreshness(stamp == userInfo.end() ? nullptr : &stamp->second, now) ==
      NotifyClickFreshness::expired) {
    return std::unexpected(R::expired);
  }
  return resolveNotifyClickTarget(*target->second.stringValue());
}

}  // namespace klovi::recorder
