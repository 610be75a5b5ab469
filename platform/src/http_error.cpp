/*
 * Turns HTTP errors into text: kindName() gives the kind's fixed name, and toString() puts it
 * before the message, as in "timedOut: no answer".
 */
#include "klovi/platform/http_error.h"

namespace klovi::platform {

// The views point at string literals, so they stay valid for the whole run.
std::string_view kindName(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::badUrl:
      return "badUrl";
    case HttpErrorKind::invalidRequest:
      return "invalidRequest";
    case HttpErrorKind::hostNotFound:
      return "hostNotFound";
    case HttpErrorKind::resolverFailed:
      return "resolverFailed";
    case HttpErrorKind::noNetwork:
      return "noNetwork";
    case HttpErrorKind::refused:
      return "refused";
    case HttpErrorKind::timedOut:
      return "timedOut";
    case HttpErrorKind::connectionLost:
      return "connectionLost";
    case HttpErrorKind::possiblySent:
      return "possiblySent";
    case HttpErrorKind::tooLarge:
      return "tooLarge";
    case HttpErrorKind::badResponse:
      return "badResponse";
    case HttpErrorKind::tls:
      return "tls";
    case HttpErrorKind::cancelled:
      return "cancelled";
    case HttpErrorKind::other:
      return "other";
  }
  // Reached only by a value outside the listed kinds; with no default case above, compilers can
  // warn about an enumerator left out.
  return "other";
}

std::string HttpError::toString() const {
  std::string out(kindName(kind_));
  // Without a message the kind stands alone, with no trailing colon.
  if (!message_.empty()) {
    out += ": ";
    out += message_;
  }
  return out;
}

}  // namespace klovi::platform
