// The JSON envelope of version 1 that the --json verbs write as the whole of
// standard output: {"v":1,"ok":true,"data":{...}} on success,
// {"v":1,"ok":false,"error":{"class":...,"message":...}} on failure, one
// canonical line followed by a line feed.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/json.h"

namespace klovi::cli {

// The most bytes an answer may take, line feed included: the application
// keeps no more than this of the program's standard output.
inline constexpr size_t kMaxAnswerBytes = 65536;

// The success envelope around `data`, or none when it would exceed
// kMaxAnswerBytes (or cannot be encoded).
std::optional<std::string> successEnvelope(delivery::JSONValue::Object data);

// Writes the success envelope around `data`; when it does not fit, writes
// a failure envelope (class other) instead and returns false.
bool writeEnvelope(std::ostream& out, delivery::JSONValue::Object data);
void writeFailureEnvelope(std::ostream& out, const delivery::DeliveryError& error);

}  // namespace klovi::cli
