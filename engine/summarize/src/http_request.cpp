/*
 * Stores and finds header fields, ignoring the case of names as HTTP requires. Requests and
 * responses share one lookup, which returns the first match.
 */
#include "klovi/summarize/http_request.h"

#include <algorithm>
#include <cctype>

namespace klovi::summarize {
namespace {

bool sameFieldName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> findField(const std::vector<std::pair<std::string, std::string>>& fields,
                                     std::string_view name) {
  for (const auto& [field, value] : fields) {
    if (sameFieldName(field, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

// Removes every field of that name before appending, so a replaced field moves to the end.
void HTTPRequest::setHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& field) { return sameFieldName(field.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
  return findField(headers, name);
}

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  return findField(headers, name);
}

}  // namespace klovi::summarize
