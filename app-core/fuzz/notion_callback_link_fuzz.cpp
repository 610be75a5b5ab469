// Classifies arbitrary opened URLs as the sign-in callback. No input may
// crash the classifier, and a sealed verdict holds its promises: the URL
// starts (in any case) with "klovi://notion?" or "klovi://notion/?", the
// payload is 94 to 6144 bytes, and the canonical link of that payload is
// the same verdict.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klovi/app/notion/notion_base64_url.h"
#include "klovi/app/notion/notion_sealed_result.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using klovi::app::NotionSealedResult;
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto verdict = NotionSealedResult::classify(url);
  if (verdict.kind != NotionSealedResult::LinkVerdict::Kind::sealed) {
    check(verdict.payload.empty());
    return 0;
  }
  std::string lower(url.substr(0, 16));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  check(lower.starts_with("klovi://notion?") || lower.starts_with("klovi://notion/?"));
  check(url.size() <= NotionSealedResult::maxURLBytes);
  check(verdict.payload.size() >= NotionSealedResult::minPayloadBytes &&
        verdict.payload.size() <= NotionSealedResult::maxPayloadBytes);
  const auto again = NotionSealedResult::classify(
      "klovi://notion?s=" + klovi::app::NotionBase64URL::encode(verdict.payload));
  check(again == verdict);
  return 0;
}
