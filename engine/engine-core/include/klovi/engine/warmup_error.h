// WarmupError: why a model warm-up run failed, and how the failure is shown
// to a client of `--warmup --json-progress`: a class ("connection",
// "disk_full", "not_found" or "unknown") chosen from the words of the
// description, a fixed display message per class, and whether a retry may
// help. Plain values; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::engine {

struct WarmupError {
  enum class Kind {
    kModelLock,     // the speech model-load lock could not be opened or taken
    kSpeechModel,   // the speech model could not be loaded or prepared
    kSpeechFetch,   // the speech model could not be fetched
    kSummaryLock,   // the prefetch lock or the summary model's load lock
    kSummaryModel,  // the summary model could not be prefetched
  };

  Kind kind = Kind::kSpeechModel;
  std::string description;  // for people: printed after "warmup: "

  static WarmupError modelLock(std::string description) {
    return {Kind::kModelLock, std::move(description)};
  }
  static WarmupError speechModel(std::string description) {
    return {Kind::kSpeechModel, std::move(description)};
  }
  static WarmupError speechFetch(std::string description) {
    return {Kind::kSpeechFetch, std::move(description)};
  }
  static WarmupError summaryLock(std::string description) {
    return {Kind::kSummaryLock, std::move(description)};
  }
  static WarmupError summaryModel(std::string description) {
    return {Kind::kSummaryModel, std::move(description)};
  }
};

// The class of a failure, from its lower-cased description, first rule
// winning: "offline", "connection" or "network" -> "connection"; "no space"
// or "disk" -> "disk_full"; "not found" or "404" -> "not_found"; else
// "unknown".
std::string_view warmupErrorClass(std::string_view description);

// The message shown for a class (any other class reads as "unknown").
std::string_view warmupDisplayMessage(std::string_view errorClass);

// False only for "not_found": a model that is not there will not appear by
// trying again.
bool warmupRetryable(std::string_view errorClass);

}  // namespace klovi::engine
