// Checks the note search's fast path against the platform search it stands
// in for: the input's first line is the term, the rest the text. Whenever
// FastFind decides, its answer must be the platform search's answer.
#include <cstdlib>
#include <string_view>

#include "klovi/library/fast_find.h"
#include "klovi/platform/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using klovi::library::FastFind;
  namespace unicode = klovi::platform::unicode;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto lf = input.find('\n');
  if (lf == std::string_view::npos) return 0;
  const auto termText = input.substr(0, lf);
  const auto text = input.substr(lf + 1);
  const auto term = FastFind::Term::make(termText);
  if (!term) return 0;
  const FastFind::Text fastText(text);
  const auto first = FastFind::firstRange(*term, fastText);
  if (first.decided && first.value != unicode::findIgnoringCase(text, termText)) std::abort();
  const auto contains = FastFind::contains(*term, fastText);
  if (contains.decided && contains.value != unicode::containsIgnoringCase(text, termText)) {
    std::abort();
  }
  return 0;
}
