// Failure texts and write loop shared by the stores and the delivery lock:
// one rule turns a failed system call into a DeliveryError.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file.h"

namespace klovi::delivery::internal {

// ": <the system's sentence> (errno N)" for the errno of `error`, the
// sentence lower-cased as it reads mid-line ("permission denied"): a number
// alone tells a person nothing. A failure without an errno gives ": " and
// its own words (platform::Error::reason), never errno 0's "success".
std::string errnoSuffix(const platform::Error& error);

// `message` + errnoSuffix(error): class permission (not retryable) for
// EACCES and EPERM, io (retryable) for every other failure.
DeliveryError errnoError(std::string_view message, const platform::Error& error);

// Writes every byte of `data`. Errors name the target `what`: "<what>: write
// failed: <sentence> (errno N)" by the errno rule, or io "<what>: write made no
// progress" when the write moved nothing.
[[nodiscard]] std::expected<void, DeliveryError> writeFully(platform::File& file,
                                                            std::string_view data,
                                                            std::string_view what);

// The failure of a write to `what` (writeFully's texts) from the platform's
// error of that write.
DeliveryError writeFailure(const platform::Error& error, std::string_view what);

// `text` without the white space and newlines at both ends.
std::string_view trimWhitespace(std::string_view text);

}  // namespace klovi::delivery::internal
