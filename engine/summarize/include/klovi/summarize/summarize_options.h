// SummarizeOptions: the optional per-call settings a provider receives.
//
// A plain value. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace klovi::summarize {

struct SummarizeOptions {
  // A non-empty value replaces the provider's own choice of model, unchanged
  // (not trimmed). Empty or absent: the provider's choice.
  std::optional<std::string> modelId;
  // Seconds the on-device generator may wait for the on-device model load
  // lock. Read by the on-device provider only.
  std::optional<double> lockTimeout;
  // Seconds; a positive value bounds the whole provider call. Absent, zero or
  // negative: no explicit bound.
  std::optional<double> requestDeadline;

  friend bool operator==(const SummarizeOptions&, const SummarizeOptions&) = default;
};

}  // namespace klovi::summarize
