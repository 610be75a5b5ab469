// ImportRunIdentity: the marker the application's import queue mints for
// each queued file, IMPORT_<seconds>_<n>, passed in the import manifest as
// "run_marker". The engine takes it as the note's preferred artifact id (so
// the artifact, its receipts and its usage line carry the application's
// marker) and takes from it the time the user asked for the import.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/json/json_value.h"

namespace klovi::engine {

struct ImportRunIdentity {
  // The manifest key.
  static constexpr std::string_view manifestKey = "run_marker";

  std::string marker;            // unchanged
  std::int64_t requestedAt = 0;  // seconds since 1970: the marker's first number

  // "IMPORT", 1 to 12 ASCII digits and 1 to 10 ASCII digits, joined by "_"
  // (exactly three pieces, case-sensitive). None otherwise.
  static std::optional<ImportRunIdentity> fromMarker(std::string_view marker);
  // The identity under "run_marker" when it is a string fromMarker accepts.
  static std::optional<ImportRunIdentity> fromManifest(const json::JSONValue::Object& manifest);

  friend bool operator==(const ImportRunIdentity&, const ImportRunIdentity&) = default;
};

}  // namespace klovi::engine
