// app::NotionHelperFailure: why an exchange with the sign-in relay gave no
// usable answer. A closed set of cases that the Notion connection acts on;
// two failures are equal when case and payload are.
//
// Threading: a plain value.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace klovi::app {

struct NotionHelperFailure {
  enum class Kind {
    rateLimited,        // the relay asked to slow down (429 or 503)
    unavailable,        // Notion was unavailable to the relay (502)
    requestRefused,     // a 4xx with an error code, or refused before sending (status 0)
    reconnectRequired,  // the relay needs a new sign-in (400)
    notionRejected,     // Notion refused the relay's request (502)
    notConfigured,      // the relay is not set up (503)
    unexpectedAnswer,   // an answer the client cannot read
    unreachable,        // no answer: a transport error or a time-out
    disabled,           // the Notion destination was off; nothing was sent
  };

  // `retryAfterSeconds` 0 to 3600 when the relay gave one.
  static NotionHelperFailure rateLimited(std::optional<int> retryAfterSeconds);
  // `mayHaveRotated`: the refresh token may already be spent on Notion's side.
  static NotionHelperFailure unavailable(bool mayHaveRotated);
  // `code` holds at most 40 characters.
  static NotionHelperFailure requestRefused(int status, std::string code);
  static NotionHelperFailure of(Kind kind);

  // "rateLimited(retryAfterSeconds: 120)", "requestRefused(status: 401,
  // code: bad)", "unreachable", ...: for people and test output.
  std::string description() const;

  friend bool operator==(const NotionHelperFailure&, const NotionHelperFailure&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionHelperFailure& failure) {
    return out << failure.description();
  }

  Kind kind = Kind::unexpectedAnswer;
  std::optional<int> retryAfterSeconds;  // rateLimited only
  bool mayHaveRotated = false;           // unavailable only
  int status = 0;                        // requestRefused only
  std::string code;                      // requestRefused only
};

}  // namespace klovi::app
