#include "klovi/summarize/internal/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace klovi::summarize::internal {
namespace {

struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Parses with libcurl's URL parser, which the transport also sends with, so
// "parses" here and "can be sent" there agree. Any scheme is accepted here;
// the transport refuses what it does not speak.
std::unique_ptr<CURLU, URLDeleter> parse(std::string_view text) {
  std::unique_ptr<CURLU, URLDeleter> url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  if (copy.size() != text.size() ||  // embedded NUL
      curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

}  // namespace

bool isParsableURL(std::string_view text) { return parse(text) != nullptr; }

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

}  // namespace klovi::summarize::internal
