#include "klovi/platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace klovi::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Any scheme is accepted here; the client refuses what it does not speak.
std::unique_ptr<CURLU, UrlDeleter> parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  if (copy.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string result(value);
  curl_free(value);
  return result;
}

}  // namespace

std::optional<UrlParts> urlParts(std::string_view text) {
  auto url = parse(text);
  if (!url) return std::nullopt;
  UrlParts parts;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  for (char& c : *scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  parts.scheme = std::move(*scheme);
  parts.user = part(url.get(), CURLUPART_USER);
  parts.password = part(url.get(), CURLUPART_PASSWORD);
  parts.host = part(url.get(), CURLUPART_HOST);
  if (parts.host && parts.host->empty()) parts.host.reset();
  // Without CURLU_DEFAULT_PORT the parser answers a port only when the
  // text names one.
  if (auto port = part(url.get(), CURLUPART_PORT)) {
    int value = 0;
    for (char c : *port) {
      if (c < '0' || c > '9' || value > 65535) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    parts.port = value;
  }
  parts.path = part(url.get(), CURLUPART_PATH).value_or("");
  parts.query = part(url.get(), CURLUPART_QUERY);
  parts.fragment = part(url.get(), CURLUPART_FRAGMENT);
  return parts;
}

bool isParsableUrl(std::string_view text) { return parse(text) != nullptr; }

std::optional<std::string> urlHost(std::string_view text) {
  auto url = parse(text);
  if (!url) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return std::nullopt;
  }
  std::string result(host);
  curl_free(host);
  if (result.empty()) return std::nullopt;
  return result;
}

std::string percentEncode(std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  for (const unsigned char c : component) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string fileURL(std::string_view path) {
  std::string out = "file://";
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    out += percentEncode(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace klovi::platform
