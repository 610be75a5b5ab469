// Click targets: what a click on a banner of the system does. A banner is
// clickable when its poster hands the recorder a click token; the token is
// checked here when the banner is posted and again when it is clicked, and
// resolves either to a NotifyClickTarget or to the NotifyClickRejection that
// names why it was refused. Also the click payload a banner carries and the
// shapes of the links a click may open.
//
// Pure functions; thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/json/json_value.h"

namespace klovi::recorder {

// The Notion page host, a setting of the build.
#ifndef KLOVI_NOTION_PAGE_HOST
#define KLOVI_NOTION_PAGE_HOST "www.notion.so"
#endif
inline constexpr std::string_view kNotionPageHost = KLOVI_NOTION_PAGE_HOST;

namespace click {
struct Url {
  std::string text;
  friend bool operator==(const Url&, const Url&) = default;
};
struct OpenNote {
  std::string marker;
  friend bool operator==(const OpenNote&, const OpenNote&) = default;
};
struct StartRecording {
  std::optional<std::string> templateID;
  friend bool operator==(const StartRecording&, const StartRecording&) = default;
};
struct IgnoreSilence {
  std::string marker;
  friend bool operator==(const IgnoreSilence&, const IgnoreSilence&) = default;
};
struct SnoozeSilence {
  std::string marker;
  int minutes = 0;
  friend bool operator==(const SnoozeSilence&, const SnoozeSilence&) = default;
};
struct Recordings {
  friend bool operator==(const Recordings&, const Recordings&) = default;
};
}  // namespace click

using NotifyClickTarget =
    std::variant<click::Url, click::OpenNote, click::StartRecording, click::IgnoreSilence,
                 click::SnoozeSilence, click::Recordings>;

enum class NotifyClickRejection {
  noTarget,
  notAbsolutePath,
  malformedAppleNotes,
  malformedNotion,
  unbuildableURL,
  noPayload,
  unsupportedVersion,
  malformedPayload,
  expired,
  malformedSilenceTarget,
  actionOnly,
  malformedOpenNoteTarget,
};

// "no-target", "not-an-absolute-path", ...: what the logs print.
std::string_view rawValue(NotifyClickRejection rejection);

using NotifyClickResolution = std::expected<NotifyClickTarget, NotifyClickRejection>;

// The target of a click token; the first accepted form decides.
[[nodiscard]] NotifyClickResolution resolveNotifyClickTarget(std::string_view token);

// The banner's user info and its keys.
namespace payload {
inline constexpr std::string_view kVersionKey = "klovi_click_v";
inline constexpr int kVersion = 1;
inline constexpr std::string_view kTargetKey = "klovi_click_target";
inline constexpr std::string_view kExpiresAtKey = "klovi_click_expires_at";

// The user info of a banner with this token and, when given, expiry stamp.
json::JSONValue::Object make(const std::string& token, std::optional<double> expiresAt);
// The user info as the bytes a banner carries, and back (none when the
// bytes are no JSON object).
std::string encode(const json::JSONValue::Object& userInfo);
std::optional<json::JSONValue::Object> decode(std::string_view bytes);
}  // namespace payload

enum class NotifyClickFreshness { noStamp, fresh, expired };

// A stamp that is absent is noStamp; one that is no finite number is
// expired; else fresh exactly when `now` is earlier.
NotifyClickFreshness notifyClickFreshness(const json::JSONValue* expiresAt, double now);

// The target of a clicked banner's user info at wall-clock time `now`.
[[nodiscard]] NotifyClickResolution resolveNotifyClickTarget(
    const json::JSONValue::Object& userInfo, double now);

// "TRANSCRIPT_PENDING_" + 1-12 ASCII digits + "_" + 1-10 ASCII digits.
bool isRecordingMarker(std::string_view text);

namespace open_note {
inline constexpr std::string_view kTokenPrefix = "klovi-app:open-note:";
std::string token(std::string_view marker);
// A recording marker, or the marker of a joined recording.
bool isNoteMarker(std::string_view marker);
// "klovi://open-note?marker=..." for a note marker; none otherwise.
std::optional<std::string> url(std::string_view marker);
}  // namespace open_note

namespace silence {
inline constexpr std::string_view kTokenPrefix = "klovi-app:ignore-silence:";
// The silence warning's click token for the recording `marker`, unchecked.
std::string token(std::string_view marker);
}  // namespace silence

bool appleNotesUUIDShaped(std::string_view text);
bool appleNotesNoteIdShaped(std::string_view text);
std::string appleNotesEmbeddedStoreUUID(std::string_view noteId);
// The rebuilt "klovi-applenotes://show?note_id=...&store_uuid=..." link of
// an accepted token; none otherwise.
std::optional<std::string> appleNotesNotifyURL(std::string_view token);

std::string notionNotifyPrefix();
bool notionNotifyHex32(std::string_view text);
std::optional<std::string> notionNotifyURL(std::string_view token);

// "obsidian://open?path=" + the percent-encoded absolute path; none when the
// path is not valid UTF-8.
std::optional<std::string> obsidianOpenURL(std::string_view path);

}  // namespace klovi::recorder
