// HTTPRequest, HTTPResponse, HTTPReply: the values a Transport sends and
// returns. Plain values; thread-safe.
//
// Header fields may carry secrets (API keys): nothing in this module writes
// a request's header fields into a log, an error text or a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::summarize {

struct HTTPRequest {
  // Absolute http or https URL.
  std::string url;
  std::string method = "GET";
  // Header fields in the order they are sent; set() replaces a field of the
  // same name (compared without regard to ASCII case).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // The request's own time-out interval in seconds: the longest wait for the
  // next piece of this exchange (the session's request time-out may be
  // tighter). 60 seconds unless set.
  double timeoutInterval = 60;

  void setHeader(std::string name, std::string value);
  // The value of the first field named `name` (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct HTTPResponse {
  int status = 0;
  // Header fields of the final response, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field named `name` (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// A completed exchange: the body's bytes and the response head.
struct HTTPReply {
  std::string body;
  HTTPResponse response;
};

}  // namespace klovi::summarize
