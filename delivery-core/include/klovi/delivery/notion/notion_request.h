// The values one Notion API call is made of: the API's origin and version,
// the access token, the request (method, path, JSON body, token) and the
// exchange that reports how it went.
//
// A token's secret leaves a NotionAccessToken only through
// NotionHTTPRequest::authorizationHeader(): every text form of a token or a
// request (toString, operator<<, a test printer) leaves it out.
//
// Threading: plain values.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/delivery/core/delivery_error.h"

namespace klovi::delivery {

struct NotionAPI {
  // The HTTPS origin of the Notion API host, without a trailing slash.
  static constexpr std::string_view baseURL = "https://api.notion.com";
  // Sent as "Notion-Version" with every request.
  static constexpr std::string_view version = "2026-03-11";
};

class NotionAccessToken {
 public:
  explicit NotionAccessToken(std::string secret) : secret_(std::move(secret)) {}

  const std::string& secret() const { return secret_; }
  // "NotionAccessToken(redacted)", whatever the secret.
  static std::string_view toString() { return "NotionAccessToken(redacted)"; }

  friend bool operator==(const NotionAccessToken&, const NotionAccessToken&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionAccessToken&) {
    return out << toString();
  }

 private:
  std::string secret_;
};

using NotionHeaders = std::map<std::string, std::string>;

struct NotionHTTPRequest {
  enum class Method { get, post, patch, del };

  NotionHTTPRequest(Method method, std::string path, std::optional<std::string> body,
                    NotionAccessToken token)
      : method(method), path(std::move(path)), body(std::move(body)), token_(std::move(token)) {}

  // "GET", "POST", "PATCH", "DELETE".
  static std::string_view rawValue(Method method);
  // Exactly those four texts, case-sensitive; none otherwise.
  static std::optional<Method> parseMethod(std::string_view text);

  // "Notion-Version" always; "Content-Type: application/json" when a body
  // is present (an empty one included). Never the authorization.
  NotionHeaders headers() const;
  // "Bearer " and the token's secret.
  std::string authorizationHeader() const;
  // "<METHOD> <path> (<n> body bytes)"; never the token.
  std::string description() const;
  const NotionAccessToken& token() const { return token_; }

  friend bool operator==(const NotionHTTPRequest&, const NotionHTTPRequest&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionHTTPRequest& request) {
    return out << request.description();
  }

  Method method;
  // Begins with "/v1/"; appended to NotionAPI::baseURL as it stands.
  std::string path;
  // A UTF-8 JSON document, or none for a request without a body.
  std::optional<std::string> body;

 private:
  NotionAccessToken token_;
};

// How one request ended: Notion's answer (any status), or one of the two
// failures that say whether Notion can have seen it.
struct NotionExchange {
  enum class Kind {
    response,   // Notion answered
    notSent,    // nothing reached Notion: sending again duplicates nothing
    maybeSent,  // it may have reached Notion and been applied; no answer known
  };

  static NotionExchange response(int status, NotionHeaders headers, std::string body);
  static NotionExchange notSent(DeliveryError error);
  static NotionExchange maybeSent(DeliveryError error);

  friend bool operator==(const NotionExchange&, const NotionExchange&) = default;
  // "response 200 (n body bytes)", "notSent: <message>", ...
  std::string description() const;
  friend std::ostream& operator<<(std::ostream& out, const NotionExchange& exchange) {
    return out << exchange.description();
  }

  Kind kind = Kind::response;
  int status = 0;                      // response only
  NotionHeaders headers;               // response only
  std::string body;                    // response only
  std::optional<DeliveryError> error;  // notSent and maybeSent only
};

}  // namespace klovi::delivery
