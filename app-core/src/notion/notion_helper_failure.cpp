/*
 * Builds the failure values for a relay exchange and renders them as text. The three named
 * factories start from `of`, which sets only the kind, and then fill in the fields that belong to
 * that kind; a kind without details comes straight from `of`. `description` switches on the kind,
 * so a detail is printed only for the kind that carries it.
 */
#include "klovi/app/notion/notion_helper_failure.h"

#include <utility>

namespace klovi::app {

NotionHelperFailure NotionHelperFailure::rateLimited(std::optional<int> retryAfterSeconds) {
  NotionHelperFailure failure = of(Kind::rateLimited);
  failure.retryAfterSeconds = retryAfterSeconds;
  return failure;
}

NotionHelperFailure NotionHelperFailure::unavailable(bool mayHaveRotated) {
  NotionHelperFailure failure = of(Kind::unavailable);
  failure.mayHaveRotated = mayHaveRotated;
  return failure;
}

NotionHelperFailure NotionHelperFailure::requestRefused(int status, std::string code) {
  NotionHelperFailure failure = of(Kind::requestRefused);
  failure.status = status;
  failure.code = std::move(code);
  return failure;
}

NotionHelperFailure NotionHelperFailure::of(Kind kind) {
  NotionHelperFailure failure;
  failure.kind = kind;
  return failure;
}

std::string NotionHelperFailure::description() const {
  switch (kind) {
    case Kind::rateLimited:
      // A wait of 30 reads "rateLimited(retryAfterSeconds: 30)"; an absent wait reads "none",
      // which keeps it distinct from 0.
      return "rateLimited(retryAfterSeconds: " +
             (retryAfterSeconds ? std::to_string(*retryAfterSeconds) : std::string("none")) + ")";
    case Kind::unavailable:
      return std::string("unavailable(mayHaveRotated: ") + (mayHaveRotated ? "true" : "false") +
             ")";
    case Kind::requestRefused:
      return "requestRefused(status: " + std::to_string(status) + ", code: " + code + ")";
    case Kind::reconnectRequired:
      return "reconnectRequired";
    case Kind::notionRejected:
      return "notionRejected";
    case Kind::notConfigured:
      return "notConfigured";
    case Kind::unexpectedAnswer:
      return "unexpectedAnswer";
    case Kind::unreachable:
      return "unreachable";
    case Kind::disabled:
      return "disabled";
  }
  // Reached by a kind that no case above names.
  return "unexpectedAnswer";
}

}  // namespace klovi::app
