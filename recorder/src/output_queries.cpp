#include "output_queries.h"

#include <algorithm>

#include "audio_devices.h"
#include "klovi/platform/unicode.h"
#include "mic_level_file.h"

namespace klovi::recorder {

std::expected<std::string, RecorderError> defaultOutputDeviceName(platform::AudioSystem& audio,
                                                                  Log& log) {
  AudioDevices devices(audio, log);
  auto id = devices.defaultOutputDeviceID();
  if (!id) return std::unexpected(id.error());
  auto name = devices.deviceName(*id);
  if (!name) return name;
  // A recording takes in every output an application plays into: those
  // follow the default output's name.
  auto uid = devices.defaultOutputDeviceUID();
  if (!uid) return std::unexpected(uid.error());
  auto mixed = devices.mixedOutputNames(*uid);
  if (!mixed) return std::unexpected(mixed.error());
  for (const auto& other : *mixed) *name += ", " + other;
  return name;
}

std::expected<std::vector<std::string>, RecorderError> listOutputDeviceNames(
    platform::AudioSystem& audio, Log& log) {
  AudioDevices devices(audio, log);
  auto all = devices.outputDevices();
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> names;
  for (const auto& [id, name] : *all) {
    if (!name.empty()) names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return platform::unicode::lowercase(a) < platform::unicode::lowercase(b);
  });
  return names;
}

std::string homeFolder(platform::Environment& env) {
  if (auto home = env.get("HOME"); home && !home->empty()) return *home;
  auto fromDatabase = env.homeDirectory();
  return fromDatabase ? *fromDatabase : "";
}

CaptureLockState captureLockState(EntryServices& services, const std::string& path) {
  auto file = services.fs.open(expandTilde(path, homeFolder(services.env)),
                               {.read = true, .write = true, .create = true, .mode = 0644});
  if (!file) return CaptureLockState::error;
  auto locked = (*file)->tryLock();
  if (locked) return CaptureLockState::free;
  return locked.error().isWouldBlock() ? CaptureLockState::held : CaptureLockState::error;
}

int currentOutputMode(EntryServices& services, EntryIo& io) {
  Log log(services.clock, io.err);
  auto name = defaultOutputDeviceName(services.audio, log);
  if (!name) {
    io.err << "current-output lookup failed: " << name.error().description << "\n";
    return 1;
  }
  io.out << *name << "\n";
  return 0;
}

int listOutputsMode(EntryServices& services, EntryIo& io) {
  Log log(services.clock, io.err);
  auto names = listOutputDeviceNames(services.audio, log);
  if (!names) {
    io.err << "list-outputs failed: " << names.error().description << "\n";
    return 1;
  }
  for (const auto& name : *names) io.out << name << "\n";
  return 0;
}

}  // namespace klovi::recorder
