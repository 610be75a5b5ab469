// RecorderError: a failure of klovi-recorder's capture engine, in the error
// domain "klovi-recorder". The code is the sound server's where one of its
// calls failed, 0 where a call worked but gave nothing usable, or one of the
// recorder's own negative codes (the table below); the description is the
// message people read in the log.
//
// Plain value; safe to copy and share between threads.
#pragma once

#include <string>

namespace klovi::recorder {

inline constexpr const char* kErrorDomain = "klovi-recorder";

// The recorder's own codes.
inline constexpr int kWriterRejectedSystemInput = -1;
inline constexpr int kNoMicDevice = -2;
inline constexpr int kCannotAddMicInput = -3;
inline constexpr int kCannotAddMicOutput = -4;
inline constexpr int kWriterRejectedMicInput = -5;
inline constexpr int kStartWritingFailed = -6;
inline constexpr int kNoSupportedAacSettings = -7;
inline constexpr int kUnusableTapFormat = -8;
inline constexpr int kInvalidDeviceId = -9;
inline constexpr int kImplausibleStreamConfig = -10;

struct RecorderError {
  int code = 0;
  std::string description;

  friend bool operator==(const RecorderError&, const RecorderError&) = default;
};

}  // namespace klovi::recorder
