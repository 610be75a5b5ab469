/*
 * Splits URLs with libcurl's parser, loaded through CurlLibrary, and builds percent-encoded text
 * and file URLs without it. parse() yields an owning handle whose deleter also carries the library
 * pointer, which part() uses to read one component at a time. A missing library and a malformed
 * text both end as no result.
 */
#include "klovi/platform/url.h"

#include <memory>

#include "curl_library.h"

namespace klovi::platform {
namespace {

using internal::CurlLibrary;

struct UrlDeleter {
  const CurlLibrary* lib = nullptr;
  // unique_ptr skips the deleter for a null handle, so the default null lib is never followed.
  void operator()(CURLU* url) const { lib->curl_url_cleanup(url); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlDeleter>;

// Any scheme is accepted here; the client refuses what it does not speak.
// Without the parser nothing could be sent either, so a text that cannot be
// parsed for want of libcurl counts as not parsing (every send reports the
// missing library).
ParsedUrl parse(std::string_view text) {
  auto lib = internal::curlLibrary();
  if (!lib) return nullptr;
  ParsedUrl url((*lib)->curl_url(), UrlDeleter{*lib});
  if (!url) return nullptr;
  const std::string copy(text);
  // curl reads up to the first NUL, so a text with one inside would be judged by its front part
  // alone.
  if (copy.find('\0') != std::string::npos ||
      (*lib)->curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::optional<std::string> part(const ParsedUrl& url, CURLUPart which) {
  const CurlLibrary& lib = *url.get_deleter().lib;
  char* value = nullptr;
  if (lib.curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  // The string is curl's allocation: copy it first, then release it with curl_free.
  std::string result(value);
  lib.curl_free(value);
  return result;
}

}  // namespace

std::optional<UrlParts> urlParts(std::string_view text) {
  auto url = parse(text);
  if (!url) return std::nullopt;
  UrlParts parts;
  auto scheme = part(url, CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  for (char& c : *scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  parts.scheme = std::move(*scheme);
  parts.user = part(url, CURLUPART_USER);
  parts.password = part(url, CURLUPART_PASSWORD);
  parts.host = part(url, CURLUPART_HOST);
  if (parts.host && parts.host->empty()) parts.host.reset();
  // Without CURLU_DEFAULT_PORT the parser answers a port only when the
  // text names one.
  if (auto port = part(url, CURLUPART_PORT)) {
    int value = 0;
    for (char c : *port) {
      // Testing value before it is multiplied keeps a long run of digits from overflowing the int.
      if (c < '0' || c > '9' || value > 65535) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    parts.port = value;
  }
  parts.path = part(url, CURLUPART_PATH).value_or("");
  parts.query = part(url, CURLUPART_QUERY);
  parts.fragment = part(url, CURLUPART_FRAGMENT);
  return parts;
}

bool isParsableUrl(std::string_view text) { return parse(text) != nullptr; }

std::optional<std::string> urlHost(std::string_view text) {
  auto url = parse(text);
  if (!url) return std::nullopt;
  auto host = part(url, CURLUPART_HOST);
  // An empty host counts as none, as in urlParts().
  if (!host || host->empty()) return std::nullopt;
  return host;
}

std::string percentEncode(std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 as an index. The byte 0xC3 becomes "%C3"; text
  // beyond ASCII is encoded byte by byte.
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
