// utf8Prefix: the leading bytes of a text's UTF-8 form, cut at a byte count.
// Shared by the job server's reply messages and the import pipeline.
//
// Pure; safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace klovi::engine {

// The first `maxBytes` bytes of `text` (all of it when it is shorter), as a
// view into `text`. The cut may fall inside a multibyte character; a caller
// that needs text again repairs it (for instance with
// platform::unicode::repairedUtf8). Never fails.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace klovi::engine
