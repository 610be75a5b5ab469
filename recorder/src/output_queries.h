// The one-shot queries: the default output device's name, the names of every
// output device, and whether a capture run holds the capture lock at a path.
//
// Threading: the main thread of a one-shot run.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "log.h"
#include "recorder_entry.h"
#include "recorder_error.h"

namespace klovi::recorder {

enum class CaptureLockState { held = 0, free = 1, error = 2 };

// The default output's name, followed (", " between) by the name of every
// other output a recording would mix now. Errors: "default output device
// lookup failed", "device name lookup failed", "playback lookup failed".
[[nodiscard]] std::expected<std::string, RecorderError> defaultOutputDeviceName(
    platform::AudioSystem& audio, Log& log);
// One line per output device, "<name> (id <device id>, server name <the
// server's name>)", sorted by name case-insensitively, stably (equal names
// keep the server's order). Errors: "device-list lookup failed".
[[nodiscard]] std::expected<std::vector<std::string>, RecorderError> listOutputDeviceLines(
    platform::AudioSystem& audio, Log& log);
// Opens (creating, 0644) and tries the lock at `path` ("~" expanded): free
// when the try succeeded (the probe's own lock ends with it), held when
// another holder has it, error otherwise.
CaptureLockState captureLockState(EntryServices& services, const std::string& path);

int currentOutputMode(EntryServices& services, EntryIo& io);
int listOutputsMode(EntryServices& services, EntryIo& io);

// The user's home folder for "~": HOME when set, else the user database's.
std::string homeFolder(platform::Environment& env);

}  // namespace klovi::recorder
