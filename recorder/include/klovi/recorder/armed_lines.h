// The words of klovi-recorder's armed mode, shared by the recorder and by the
// application that drives it over the go and status pipes, so the two sides
// cannot drift apart (recorder/FORMAT.md, "The armed pipes", gives the lines).
//
// Every line on either pipe is UTF-8 ending in one line feed; the constants
// below are the text before it. Constants only: safe from every thread.
#pragma once

#include <cstddef>

namespace klovi::recorder {

// Owner to recorder, on the go pipe.
inline constexpr const char* kGoLine = "go";
inline constexpr const char* kQuitLine = "quit";

// Recorder to owner, on the status pipe: each prefix is followed by the
// recorder's pid in decimal (armed, ready) or by one of the reasons (released).
inline constexpr const char* kArmedPrefix = "armed, pid=";
inline constexpr const char* kReadyPrefix = "ready, pid=";
inline constexpr const char* kReleasedPrefix = "released ";

// Why an armed recorder released itself.
inline constexpr const char* kReasonEOF = "eof";
inline constexpr const char* kReasonQuit = "quit";
inline constexpr const char* kReasonBadLine = "bad-line";
inline constexpr const char* kReasonInputDeviceChanged = "input-device-changed";
inline constexpr const char* kReasonDeviceDisconnected = "device-disconnected";
inline constexpr const char* kReasonSigterm = "sigterm";
inline constexpr const char* kReasonStartFailed = "start-failed";

// The longest line either side keeps, in bytes before the line feed.
inline constexpr std::size_t kMaxLineBytes = 256;

}  // namespace klovi::recorder
