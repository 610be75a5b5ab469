/*
 * Answers one-shot questions about audio outputs and the capture lock. The two mode functions
 * build a log on io.err, ask a lookup for text, print it to io.out and return 0, or print the
 * error to io.err and return 1. The lookups hand back the first failure instead of a partial
 * answer. The lock probe resolves "~" through the home folder lookup.
 */
#include "output_queries.h"

#include <algorithm>
#include <utility>

#include "audio_devices.h"
#include "klovi/platform/audio_system.h"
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
  // With a default of "Speakers" and mixed outputs "HDMI" and "USB", the result is "Speakers,
  // HDMI, USB"; with none mixed it stays the plain name.
  for (const auto& other : *mixed) *name += ", " + other;
  return name;
}

std::expected<std::vector<std::string>, RecorderError> listOutputDeviceLines(
    platform::AudioSystem& audio, Log& log) {
  AudioDevices devices(audio, log);
  auto all = audio.outputs();
  if (!all) return std::unexpected(RecorderError{all.error().code, "device-list lookup failed"});
  std::vector<std::pair<std::string, std::string>> lines;  // name, whole line
  for (const platform::AudioDevice& device : *all) {
    // An output without a description has no name to list, so it is left out before its id is
    // looked up.
    if (device.description.empty()) continue;
    // Two outputs may carry one description (two "Null Output"s): the id and
    // the server's own name tell them apart.
    auto id = devices.deviceID(device.id);
    if (!id) return std::unexpected(RecorderError{id.error().code, "device-list lookup failed"});
    lines.emplace_back(device.description, device.description + " (id " + std::to_string(*id) +
                                               ", server name " + device.id + ")");
  }
  // The key is the name alone, not the whole line, or equal names would be ordered by their id
  // text.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return platform::unicode::lowercase(a.first) < platform::unicode::lowercase(b.first);
  });
  std::vector<std::string> sorted;
  for (auto& [name, line] : lines) sorted.push_back(std::move(line));
  return sorted;
}

std::string homeFolder(platform::Environment& env) {
  // An empty HOME counts as unset; when the database has no answer either, the result is an empty
  // string.
  if (auto home = env.get("HOME"); home && !home->empty()) return *home;
  auto fromDatabase = env.homeDirectory();
  return fromDatabase ? *fromDatabase : "";
}

CaptureLockState captureLockState(EntryServices& services, const std::string& path) {
  // A missing file is created by the probe and, once locked, reported as free.
  auto file = services.fs.open(expandTilde(path, homeFolder(services.env)),
                               {.read = true, .write = true, .create = true, .mode = 0644});
  if (!file) return CaptureLockState::error;
  auto locked = (*file)->tryLock();
  if (locked) return CaptureLockState::free;
  // Only a would-block error proves another holder; other lock failures say nothing about one.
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
  auto names = listOutputDeviceLines(services.audio, log);
  if (!names) {
    io.err << "list-outputs failed: " << names.error().description << "\n";
    return 1;
  }
  for (const auto& name : *names) io.out << name << "\n";
  return 0;
}

}  // namespace klovi::recorder
