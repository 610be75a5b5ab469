/*
 * Reads text from a stream or a file whole into memory under one byte limit, and checks text for
 * valid UTF-8. The two readers report an oversized, missing or unreadable source as a CliError.
 * Neither looks at the encoding, so a caller that needs UTF-8 passes the result to isValidUtf8
 * itself.
 */
#include "text_input.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "klovi/platform/file_util.h"

namespace klovi::cli {

using delivery::DeliveryErrorClass;

// Strict, because a record holding invalid bytes would not round-trip
// through its JSON: such a text is refused before anything is written.
bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed, and a byte such as 0xE2 would then be negative and pass for ASCII.
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t scalar;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      scalar = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      scalar = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      scalar = byte & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      scalar = (scalar << 6) | (next & 0x3F);
    }
    // Indexed by length, the smallest scalar that needs that many bytes. C0 80 decodes to 0 in two
    // bytes, below 0x80, and is refused; E2 82 AC gives 0x20AC, above 0x800, and passes.
    static constexpr std::array<uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < kSmallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::expected<std::string, CliError> readStandardInput(std::istream& in, std::string_view what) {
  std::string text;
  std::array<char, 65536> buffer;
  // The last short read fails but still delivers bytes, hence the gcount() test: 70000 bytes
  // arrive as 65536 and then 4464.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    text.append(buffer.data(), static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxTextBytes) {
      return std::unexpected(
          CliError::of(DeliveryErrorClass::io,
                       fmt::format("{} is larger than the {}-byte limit", what, kMaxTextBytes)));
    }
  }
  // Only bad() marks a real read error; the fail bit is also set by a normal end of input.
  if (in.bad()) {
    return std::unexpected(
        CliError::of(DeliveryErrorClass::io, fmt::format("cannot read {}", what)));
  }
  return text;
}

std::expected<std::string, CliError> readTextFile(platform::FileSystem& fs,
                                                  const std::string& path) {
  auto text = platform::readFile(fs, path, kMaxTextBytes);
  if (text) return std::move(*text);
  if (text.error().kind() == platform::ErrorKind::notFound) {
    return std::unexpected(CliError::of(DeliveryErrorClass::notFound, "no file " + path));
  }
  if (text.error().kind() == platform::ErrorKind::tooLarge) {
    return std::unexpected(
        CliError::of(DeliveryErrorClass::io,
                     fmt::format("{} is larger than the {}-byte limit", path, kMaxTextBytes)));
  }
  return std::unexpected(CliError::of(
      DeliveryErrorClass::io, fmt::format("cannot read {}: {}", path, text.error().message())));
}

}  // namespace klovi::cli
