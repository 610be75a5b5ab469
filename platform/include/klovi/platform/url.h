// URL text helpers: parsing with the same parser the HTTP client sends with,
// so "parses" here and "can be sent" there agree, and escaping path
// components. Pure functions; thread-safe. The first parse loads libcurl
// (blocking for milliseconds); where it cannot be loaded, no text parses,
// as no request could be sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::platform {

// Whether `text` parses as an absolute URL with a scheme (any scheme).
bool isParsableUrl(std::string_view text);

// The host of the absolute URL `text` as written (not lower-cased); none
// when the text does not parse or has no host.
std::optional<std::string> urlHost(std::string_view text);

// The parts of an absolute URL as the parser reads them; a part the text
// does not have is none (a path is "" when absent). Scheme lower-cased,
// everything else as written.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  std::optional<int> port;  // only when written in the text
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// The parts of `text`; none when it does not parse as an absolute URL.
std::optional<UrlParts> urlParts(std::string_view text);

// `component` with every byte outside A-Z a-z 0-9 "-._~" percent-encoded
// ("a b/c" -> "a%20b%2Fc"), for one segment of a URL path.
std::string percentEncode(std::string_view component);

// The file: URL of an absolute path: each of its segments percent-encoded,
// the slashes between them kept ("/a b/c" -> "file:///a%20b/c").
std::string fileURL(std::string_view path);

}  // namespace klovi::platform
