#include "klovi/summarize/transport_error.h"

namespace klovi::summarize {

std::string_view codeName(URLErrorCode code) {
  switch (code) {
    case URLErrorCode::timedOut:
      return "timedOut";
    case URLErrorCode::cannotConnectToHost:
      return "cannotConnectToHost";
    case URLErrorCode::networkConnectionLost:
      return "networkConnectionLost";
    case URLErrorCode::notConnectedToInternet:
      return "notConnectedToInternet";
    case URLErrorCode::cannotFindHost:
      return "cannotFindHost";
    case URLErrorCode::dnsLookupFailed:
      return "dnsLookupFailed";
    case URLErrorCode::badServerResponse:
      return "badServerResponse";
    case URLErrorCode::dataLengthExceedsMaximum:
      return "dataLengthExceedsMaximum";
    case URLErrorCode::cancelled:
      return "cancelled";
    case URLErrorCode::badURL:
      return "badURL";
    case URLErrorCode::secureConnectionFailed:
      return "secureConnectionFailed";
    case URLErrorCode::unknown:
      return "unknown";
    case URLErrorCode::notURLError:
      return "notURLError";
  }
  return "unknown";
}

std::string TransportError::toString() const {
  std::string out(codeName(code_));
  if (!message_.empty()) {
    out += ": ";
    out += message_;
  }
  return out;
}

}  // namespace klovi::summarize
