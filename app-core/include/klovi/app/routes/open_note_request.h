// app::OpenNoteRequest: the application's klovi://open-note?marker=<run
// marker> link, which a "notes are ready" banner opens, parsed strictly and
// made; the history's BannerNoteOpen turns a request into the opened note.
//
// Threading: pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class OpenNoteRequest {
 public:
  OpenNoteRequest() = delete;

  static constexpr std::string_view host = "open-note";
  static constexpr std::string_view markerItem = "marker";

  struct Verdict {
    enum class Kind { request, malformed, notARequest };
    Kind kind = Kind::notARequest;
    std::string marker;  // request only

    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // The marker when it is "TRANSCRIPT_PENDING_" or
  // "TRANSCRIPT_PENDING_JOINED_", 1 to 12 digits, "_", 1 to 10 digits, and
  // nothing else.
  static std::optional<std::string> validMarker(std::string_view value);
  // klovi://open-note?marker=<marker>; none for an invalid marker.
  static std::optional<std::string> url(std::string_view marker);
  // notARequest unless the scheme is klovi and the host open-note (either
  // letter case); then malformed unless the rest is exactly one marker
  // item with a valid marker (no user, password, port or fragment, the
  // path empty or "/").
  static Verdict classify(std::string_view url);
};

}  // namespace klovi::app
