/*
 * Describes one HTTP request to Notion and the three ways an exchange can end. A response carries
 * status, headers and body; notSent and maybeSent carry an error instead, and keep apart a request
 * that did not go out from one that may have landed. The token's secret is put into text by
 * authorizationHeader alone, so headers() and description() can be logged without it.
 */
#include "klovi/delivery/notion/notion_request.h"

#include <fmt/format.h>

namespace klovi::delivery {

std::string_view NotionHTTPRequest::rawValue(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::patch:
      return "PATCH";
    case Method::del:
      return "DELETE";
  }
  return "GET";
}

// The match is exact: "get" in lower case gives nothing.
std::optional<NotionHTTPRequest::Method> NotionHTTPRequest::parseMethod(std::string_view text) {
  for (Method method : {Method::get, Method::post, Method::patch, Method::del}) {
    if (rawValue(method) == text) return method;
  }
  return std::nullopt;
}

// The Authorization field is left out on purpose; whoever sends the request has to add it from
// authorizationHeader().
NotionHeaders NotionHTTPRequest::headers() const {
  NotionHeaders fields{{"Notion-Version", std::string(NotionAPI::version)}};
  if (body) fields.emplace("Content-Type", "application/json");
  return fields;
}

std::string NotionHTTPRequest::authorizationHeader() const { return "Bearer " + token_.secret(); }

std::string NotionHTTPRequest::description() const {
  return fmt::format("{} {} ({} body bytes)", rawValue(method), path, body ? body->size() : 0);
}

NotionExchange NotionExchange::response(int status, NotionHeaders headers, std::string body) {
  // kind keeps its default here, so that default must remain Kind::response.
  NotionExchange exchange;
  exchange.status = status;
  exchange.headers = std::move(headers);
  exchange.body = std::move(body);
  return exchange;
}

NotionExchange NotionExchange::notSent(DeliveryError error) {
  NotionExchange exchange;
  exchange.kind = Kind::notSent;
  exchange.error = std::move(error);
  return exchange;
}

NotionExchange NotionExchange::maybeSent(DeliveryError error) {
  NotionExchange exchange;
  exchange.kind = Kind::maybeSent;
  exchange.error = std::move(error);
  return exchange;
}

std::string NotionExchange::description() const {
  switch (kind) {
    case Kind::response:
      return fmt::format("response {} ({} body bytes)", status, body.size());
    case Kind::notSent:
      // The dereference relies on both error kinds being built through their factories, which set
      // the error.
      return fmt::format("notSent: {} {}", rawValue(error->errorClass), error->message);
    case Kind::maybeSent:
      return fmt::format("maybeSent: {} {}", rawValue(error->errorClass), error->message);
  }
  return "";
}

}  // namespace klovi::delivery
