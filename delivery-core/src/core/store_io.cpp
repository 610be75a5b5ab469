/*
 * Words platform I/O failures as delivery errors and trims whitespace from text. A failed write
 * passes from writeFully through writeFailure to errnoError, each adding its part of the message,
 * with the system's reason last. Code 0 means a failure without an errno and is worded separately.
 */
#include "core/store_io.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>

namespace klovi::delivery::internal {

std::string errnoSuffix(const platform::Error& error) {
  const int err = error.code();
  if (err == 0) return ": " + error.reason();
  std::string sentence = platform::errnoMessage(err);
  // "Permission denied" reads "permission denied"; "I/O error" stays.
  if (sentence.size() > 1 && std::isupper(static_cast<unsigned char>(sentence[0])) &&
      std::islower(static_cast<unsigned char>(sentence[1]))) {
    // Lowercased because the sentence continues after a colon: "No such file" becomes "no such
    // file".
    sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
  }
  return fmt::format(": {} (errno {})", sentence, err);
}

DeliveryError errnoError(std::string_view message, const platform::Error& error) {
  // The class and the last constructor argument below both follow from this flag, so they cannot
  // disagree.
  const bool denied = error.code() == EACCES || error.code() == EPERM;
  const DeliveryErrorClass errorClass =
      denied ? DeliveryErrorClass::permission : DeliveryErrorClass::io;
  return DeliveryError(errorClass, fmt::format("{}{}", message, errnoSuffix(error)), !denied);
}

std::expected<void, DeliveryError> writeFully(platform::File& file, std::string_view data,
                                              std::string_view what) {
  auto written = file.write(data);
  if (written) return {};
  return std::unexpected(writeFailure(written.error(), what));
}

DeliveryError writeFailure(const platform::Error& error, std::string_view what) {
  // The platform repeats interrupted and short writes itself; a failure
  // without an errno is its report of a write that moved no bytes.
  if (error.code() == 0) {
    return DeliveryError(DeliveryErrorClass::io, fmt::format("{}: write made no progress", what),
                         true);
  }
  return errnoError(fmt::format("{}: write failed", what), error);
}

// Returns a view into `text`, which must outlive it; empty or all-blank input gives an empty view.
std::string_view trimWhitespace(std::string_view text) {
  // Swift's whitespacesAndNewlines over ASCII plus the Unicode spaces and
  // line separators users paste in with a path.
  auto isSpaceAt = [](std::string_view s, size_t at, bool fromEnd) -> size_t {
    static constexpr std::string_view kMultiByte[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    // From the end, `at` is one past the byte examined, so it must be at least 1; the loop over
    // `end` ensures that.
    unsigned char c = static_cast<unsigned char>(fromEnd ? s[at - 1] : s[at]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::string_view space : kMultiByte) {
      // Whole sequences are compared because a last byte alone is ambiguous: 0xA0 ends the
      // no-break space (C2 A0) but also "à" (C3 A0), which must not be cut.
      if (fromEnd ? s.substr(0, at).ends_with(space) : s.substr(at).starts_with(space)) {
        return space.size();
      }
    }
    return 0;
  };
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = isSpaceAt(text, begin, false);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  // Stopping at `begin` keeps the length below from wrapping around. For a space, a no-break
  // space, "a" and a newline, begin reaches 3 and end drops from 5 to 4, leaving "a".
  while (end > begin) {
    size_t n = isSpaceAt(text, end, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace klovi::delivery::internal
