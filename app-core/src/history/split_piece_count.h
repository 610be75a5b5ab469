// internal::splitPieceCount: how many pieces the resplit script's `apply`
// reports on the last line of its standard output, the JSON object whose
// arrays "written", "queued" and "landed" list them.
//
// Threading: a pure function; any thread.
#pragma once

#include <string_view>

namespace klovi::app::internal {

// The elements of "written", "queued" and "landed" together on the last
// line of `stdout` that holds more than spaces and tabs, read as a JSON
// object; a key that is missing or not an array counts 0, and a line that
// is not an object 0 in all.
int splitPieceCount(std::string_view stdout);

}  // namespace klovi::app::internal
