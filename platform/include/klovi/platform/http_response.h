// HttpHead and HttpResponse: what came back from one HTTP exchange. Plain
// values; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::platform {

// The status and header fields of one response. With redirects followed,
// the head of the final response only; interim 1xx answers never show.
struct HttpHead {
  int status = 0;
  // In the order received, names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field named `name` (ASCII case-insensitive);
  // none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// A completed exchange: the head and the whole body.
struct HttpResponse {
  HttpHead head;
  std::string body;
};

}  // namespace klovi::platform
