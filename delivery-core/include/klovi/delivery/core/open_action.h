// OpenAction: how to show a landed note: an address that opens it in the
// application that shows it, and optionally a local file to reveal.
//
// JSON form: {"url": text, "reveal_path": text (only when set)}. See FORMAT.md.
// Threading: a plain value.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

struct OpenAction {
  std::string url;
  std::optional<std::string> revealPath;

  friend bool operator==(const OpenAction&, const OpenAction&) = default;

  // Requires a string "url"; "reveal_path" may be missing or null.
  // Error: the DecodeFailure of the first member that does not read.
  [[nodiscard]] static std::expected<OpenAction, DecodeFailure> decode(const ObjectReader& reader);
  // Sets "url", and "reveal_path" only when present.
  void encode(ObjectWriter& writer) const;
};

}  // namespace klovi::delivery
