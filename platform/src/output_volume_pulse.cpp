#include "output_volume_pulse.h"

#include <pulse/ext-stream-restore.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>

#include "pulse_values.h"

namespace klovi::platform::pulse {
namespace {

// The property module-stream-restore gives each stream: the name of the
// database entry the stream's volume is kept under.
constexpr const char* kRestoreId = "module-stream-restore.id";

struct ParsedUID {
  std::uint32_t cookie = 0;
  std::uint32_t index = 0;
  std::string restoreId;
};

std::optional<std::uint32_t> parseNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<ParsedUID> parseUID(std::string_view uid) {
  constexpr std::string_view kPrefix = "pulse:";
  if (!uid.starts_with(kPrefix)) return std::nullopt;
  uid.remove_prefix(kPrefix.size());
  const auto first = uid.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = uid.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto cookie = parseNumber(uid.substr(0, first));
  const auto index = parseNumber(uid.substr(first + 1, second - first - 1));
  if (!cookie || !index) return std::nullopt;
  return ParsedUID{*cookie, *index, std::string(uid.substr(second + 1))};
}

std::string uidOf(std::uint32_t cookie, std::uint32_t index, const std::string& restoreId) {
  return "pulse:" + std::to_string(cookie) + ":" + std::to_string(index) + ":" + restoreId;
}

bool await(pa_threaded_mainloop* loop, pa_operation* op) {
  if (op == nullptr) return false;
  while (pulse::lib().pa_operation_get_state(op) == PA_OPERATION_RUNNING)
    pulse::lib().pa_threaded_mainloop_wait(loop);
  const bool done = pulse::lib().pa_operation_get_state(op) == PA_OPERATION_DONE;
  pulse::lib().pa_operation_unref(op);
  return done;
}

// Waits for every operation of `ops` to end (a null one never started),
// whatever became of the others: their callbacks write into the caller's
// storage, which must outlive every one of them. Per operation, in order:
// whether it completed.
std::vector<bool> awaitAll(pa_threaded_mainloop* loop, const std::vector<pa_operation*>& ops) {
  std::vector<bool> done;
  done.reserve(ops.size());
  for (pa_operation* op : ops) done.push_back(await(loop, op));
  return done;
}

// How many change events `store` has heard for each of `indexes`.
std::vector<std::uint64_t> changesOf(const RestoreStore& store,
                                     const std::vector<std::uint32_t>& indexes) {
  std::vector<std::uint64_t> counts;
  if (store.changes == nullptr) return counts;
  for (const std::uint32_t index : indexes) {
    const auto it = store.changes->find(index);
    counts.push_back(it != store.changes->end() ? it->second : 0);
  }
  return counts;
}

void onServerInfo(pa_context*, const pa_server_info*, void* raw) {
  pulse::lib().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(raw), 0);
}

// Waits until the server has told this connection of a change to each of
// `indexes` since `before` was counted, so that the server's own listeners
// have had that change too; one round trip a time, at most a few (a write
// that changed nothing is told to no one).
void awaitChanges(pa_threaded_mainloop* loop, pa_context* ctx, const RestoreStore& store,
                  const std::vector<std::uint32_t>& indexes,
                  const std::vector<std::uint64_t>& before) {
  if (store.changes == nullptr || indexes.empty()) return;
  constexpr int kRoundTrips = 4;
  for (int trip = 0; trip < kRoundTrips; ++trip) {
    const std::vector<std::uint64_t> now = changesOf(store, indexes);
    bool all = true;
    for (std::size_t k = 0; k < indexes.size(); ++k) all = all && now[k] > before[k];
    if (all) return;
    // The events come in order with the answers: once this one is back,
    // every event sent before it has been handled.
    if (!await(loop, pulse::lib().pa_context_get_server_info(ctx, onServerInfo, loop))) return;
  }
}

struct Call {
  pa_threaded_mainloop* loop;
  bool ok = false;
};

void onSuccess(pa_context*, int success, void* raw) {
  auto* call = static_cast<Call*>(raw);
  call->ok = success != 0;
  pulse::lib().pa_threaded_mainloop_signal(call->loop, 0);
}

// What the ducker needs of one sink input.
struct Stream {
  std::uint32_t index = 0;
  std::uint32_t client = PA_INVALID_INDEX;
  bool settable = false;
  bool corked = false;
  pa_cvolume volume{};
  pa_channel_map map{};
  std::string restoreId;
};

Stream streamOf(const pa_sink_input_info& info) {
  Stream stream;
  stream.index = info.index;
  stream.client = info.client;
  stream.settable = info.has_volume != 0 && info.volume_writable != 0;
  stream.corked = info.corked != 0;
  stream.volume = info.volume;
  stream.map = info.channel_map;
  stream.restoreId = propertyOf(info.proplist, kRestoreId);
  return stream;
}

struct StreamListing {
  pa_threaded_mainloop* loop;
  std::vector<Stream> streams;
};

void onStream(pa_context*, const pa_sink_input_info* info, int eol, void* raw) {
  auto* listing = static_cast<StreamListing*>(raw);
  if (eol == 0 && info != nullptr) listing->streams.push_back(streamOf(*info));
  pulse::lib().pa_threaded_mainloop_signal(listing->loop, 0);
}

float levelOf(const pa_cvolume& volume) {
  return static_cast<float>(static_cast<double>(pulse::lib().pa_cvolume_max(&volume)) /
                            PA_VOLUME_NORM);
}

// The stream `uid` names when it still plays on this server run and its
// volume can be set.
std::optional<Stream> settableStream(pa_threaded_mainloop* loop, pa_context* ctx,
                                     std::uint32_t cookie, const std::string& uid) {
  const auto parsed = parseUID(uid);
  if (!parsed || parsed->cookie != cookie) return std::nullopt;
  StreamListing listing{loop, {}};
  if (!await(loop,
             pulse::lib().pa_context_get_sink_input_info(ctx, parsed->index, onStream, &listing))) {
    return std::nullopt;
  }
  if (listing.streams.size() != 1) return std::nullopt;
  Stream& stream = listing.streams.front();
  if (!stream.settable || stream.restoreId != parsed->restoreId) return std::nullopt;
  return stream;
}

pa_volume_t volumeOf(float level) {
  return static_cast<pa_volume_t>(
      std::lround(static_cast<double>(unitClamp(level)) * PA_VOLUME_NORM));
}

// Every sink input by index, from one listing; none when it failed.
std::optional<std::map<std::uint32_t, Stream>> listStreams(pa_threaded_mainloop* loop,
                                                           pa_context* ctx) {
  StreamListing listing{loop, {}};
  if (!await(loop, pulse::lib().pa_context_get_sink_input_info_list(ctx, onStream, &listing))) {
    return std::nullopt;
  }
  std::map<std::uint32_t, Stream> streams;
  for (Stream& stream : listing.streams) streams.emplace(stream.index, std::move(stream));
  return streams;
}

// The stream `uid` names in `streams` when it still plays on this server
// run and its volume can be set.
const Stream* settableIn(const std::map<std::uint32_t, Stream>& streams, std::uint32_t cookie,
                         const std::string& uid) {
  const auto parsed = parseUID(uid);
  if (!parsed || parsed->cookie != cookie) return nullptr;
  auto it = streams.find(parsed->index);
  if (it == streams.end() || !it->second.settable || it->second.restoreId != parsed->restoreId) {
    return nullptr;
  }
  return &it->second;
}

// The restore database's entries by name, from one read.
struct Entry {
  pa_cvolume volume{};
  pa_channel_map map{};
  std::string device;
  bool mute = false;
};

// One read of the restore database, its entries by name once it ended.
struct EntryRead {
  pa_threaded_mainloop* loop = nullptr;
  std::map<std::string, Entry> entries;
};

pa_operation* startReadEntries(pa_context* ctx, EntryRead& read) {
  auto onEntry = [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* raw) {
    auto* self = static_cast<EntryRead*>(raw);
    if (eol == 0 && info != nullptr && info->name != nullptr) {
      Entry entry;
      entry.volume = info->volume;
      entry.map = info->channel_map;
      entry.device = info->device != nullptr ? info->device : "";
      entry.mute = info->mute != 0;
      self->entries[info->name] = entry;
    }
    pulse::lib().pa_threaded_mainloop_signal(self->loop, 0);
  };
  return pulse::lib().pa_ext_stream_restore_read(ctx, onEntry, &read);
}

// Whether any of `levels` names a stream the restore database keeps.
bool anyNamed(const std::vector<std::pair<const Stream*, float>>& levels) {
  for (const auto& item : levels) {
    if (!item.first->restoreId.empty()) return true;
  }
  return false;
}

// Sets the remembered level of each stream's entry in one write, over the
// database as `entries` holds it. Each entry is written whole: its device
// and mute as they are, its volume its own channels (the stream's, when it
// keeps none yet; on a session manager's server, the channels last seen on
// its streams before the stream's) scaled to the level.
bool rememberAll(pa_threaded_mainloop* loop, pa_context* ctx,
                 const std::vector<std::pair<const Stream*, float>>& levels,
                 const std::map<std::string, Entry>& entries, const RestoreStore& store,
                 bool asChange) {
  std::vector<Entry> kept;
  kept.reserve(levels.size());
  std::vector<pa_ext_stream_restore_info> infos;
  for (const auto& [stream, level] : levels) {
    if (stream->restoreId.empty()) continue;
    Entry entry;
    if (auto it = entries.find(stream->restoreId); it != entries.end()) entry = it->second;
    if (entry.volume.channels == 0 && store.seen != nullptr) {
      if (auto it = store.seen->find(stream->restoreId); it != store.seen->end()) {
        entry.volume = it->second.volume;
        entry.map = it->second.map;
      }
    }
    if (entry.volume.channels == 0) {
      entry.volume = stream->volume;
      entry.map = stream->map;
    }
    if (entry.volume.channels == 0) continue;  // a stream gone, an entry without volume
    pulse::lib().pa_cvolume_scale(&entry.volume, volumeOf(level));
    kept.push_back(std::move(entry));
    pa_ext_stream_restore_info info{};
    info.name = stream->restoreId.c_str();
    info.channel_map = kept.back().map;
    info.volume = kept.back().volume;
    info.device = kept.back().device.empty() ? nullptr : kept.back().device.c_str();
    info.mute = kept.back().mute ? 1 : 0;
    infos.push_back(info);
  }
  if (infos.empty()) return true;
  // A session manager drops a write equal to the last one written, even
  // when a stream's volume has changed what it remembers since (and takes
  // no deletion): with `asChange`, each entry goes first a hundredth off
  // its level, in the same flight, so that the write is a change it takes.
  const bool nudging = store.sessionManager && asChange;
  std::vector<pa_ext_stream_restore_info> nudged;
  if (nudging) {
    nudged = infos;
    for (pa_ext_stream_restore_info& info : nudged) {
      const pa_volume_t loudest = pulse::lib().pa_cvolume_max(&info.volume);
      constexpr pa_volume_t kNudge = PA_VOLUME_NORM / 100;
      pulse::lib().pa_cvolume_scale(&info.volume,
                                    loudest >= kNudge ? loudest - kNudge : loudest + kNudge);
    }
  }
  Call first{loop};
  pa_operation* nudge = nudging ? pulse::lib().pa_ext_stream_restore_write(
                                      ctx, PA_UPDATE_REPLACE, nudged.data(),
                                      static_cast<unsigned>(nudged.size()), 0, onSuccess, &first)
                                : nullptr;
  // Every entry in one write: the database lives in the server's main
  // thread and touches no audio, so a write of many costs what one does.
  // Not applied: the live streams keep the levels just set.
  Call call{loop};
  pa_operation* write = pulse::lib().pa_ext_stream_restore_write(
      ctx, PA_UPDATE_REPLACE, infos.data(), static_cast<unsigned>(infos.size()), 0, onSuccess,
      &call);
  const std::vector<bool> done = nudging ? awaitAll(loop, {nudge, write}) : awaitAll(loop, {write});
  return done.back() && call.ok && (!nudging || (done[0] && first.ok));
}

bool rememberAll(pa_threaded_mainloop* loop, pa_context* ctx,
                 const std::vector<std::pair<const Stream*, float>>& levels,
                 const RestoreStore& store) {
  if (!anyNamed(levels)) return true;
  EntryRead read{loop, {}};
  if (!await(loop, startReadEntries(ctx, read))) return false;
  return rememberAll(loop, ctx, levels, read.entries, store, true);
}

}  // namespace

std::vector<OutputVolumeReading> readPlaybackVolumes(pa_threaded_mainloop* loop, pa_context* ctx,
                                                     std::uint32_t cookie) {
  std::vector<OutputVolumeReading> readings;
  StreamListing listing{loop, {}};
  if (!await(loop, pulse::lib().pa_context_get_sink_input_info_list(ctx, onStream, &listing)))
    return readings;
  const std::uint32_t own = pulse::lib().pa_context_get_index(ctx);
  for (const Stream& stream : listing.streams) {
    // Only other applications' streams: a stream of no client is a
    // module's (a loopback), and our own must not duck itself.
    if (stream.client == PA_INVALID_INDEX || stream.client == own || !stream.settable) continue;
    if (pulse::lib().pa_cvolume_max(&stream.volume) > PA_VOLUME_NORM) continue;
    readings.push_back({uidOf(cookie, stream.index, stream.restoreId), levelOf(stream.volume)});
  }
  return readings;
}

std::vector<std::optional<float>> readPlaybackLevels(pa_threaded_mainloop* loop, pa_context* ctx,
                                                     std::uint32_t cookie,
                                                     const std::vector<std::string>& deviceUIDs) {
  std::vector<std::optional<float>> levels(deviceUIDs.size());
  const auto streams = listStreams(loop, ctx);
  if (!streams) return levels;
  for (std::size_t i = 0; i < deviceUIDs.size(); ++i) {
    if (const Stream* stream = settableIn(*streams, cookie, deviceUIDs[i])) {
      levels[i] = unitClamp(levelOf(stream->volume));
    }
  }
  return levels;
}

OutputVolumeWriteResult setPlaybackLevels(pa_threaded_mainloop* loop, pa_context* ctx,
                                          std::uint32_t cookie,
                                          const std::vector<OutputVolumeWrite>& writes,
                                          const RestoreStore& store) {
  OutputVolumeWriteResult result;
  result.levels.resize(writes.size());
  result.moved.resize(writes.size());
  // This one listing is also the look for moves: a second listing per step
  // would cost every stream's latency query on the server again.
  const auto streams = listStreams(loop, ctx);
  if (!streams) {
    result.remembered = false;
    return result;
  }
  // Every write of the step in flight at once, with the read of the restore
  // database, and one wait for them all: a round trip for every stream
  // together, not one each. The server still does its own work per stream.
  struct Pending {
    std::size_t write = 0;
    const Stream* stream = nullptr;
    pa_cvolume volume{};
    Call call;
  };
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Stream* stream = settableIn(*streams, cookie, writes[i].deviceUID);
    if (stream == nullptr) continue;
    if (writes[i].expected) {
      const float current = unitClamp(levelOf(stream->volume));
      if (std::fabs(current - *writes[i].expected) > writes[i].tolerance) {
        result.moved[i] = current;
        continue;
      }
    }
    Pending write{i, stream, stream->volume, Call{loop}};
    pulse::lib().pa_cvolume_scale(&write.volume, volumeOf(writes[i].level));
    pending.push_back(write);
  }
  // Issued once `pending` no longer grows: the callbacks hold its addresses.
  std::vector<std::uint32_t> written;
  for (const Pending& write : pending) written.push_back(write.stream->index);
  const std::vector<std::uint64_t> before = changesOf(store, written);
  std::vector<pa_operation*> ops;
  ops.reserve(pending.size() + 1);
  for (Pending& write : pending) {
    ops.push_back(pulse::lib().pa_context_set_sink_input_volume(
        ctx, write.stream->index, &write.volume, onSuccess, &write.call));
  }
  const bool named = std::any_of(pending.begin(), pending.end(), [](const Pending& write) {
    return !write.stream->restoreId.empty();
  });
  EntryRead read{loop, {}};
  if (named) ops.push_back(startReadEntries(ctx, read));
  const std::vector<bool> done = awaitAll(loop, ops);
  const bool readDone = named && done.back();
  std::vector<std::pair<const Stream*, float>> remember;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    if (!done[k] || !pending[k].call.ok) continue;
    result.levels[pending[k].write] = unitClamp(levelOf(pending[k].volume));
    remember.emplace_back(pending[k].stream, writes[pending[k].write].remembered);
  }
  if (!anyNamed(remember)) return result;
  awaitChanges(loop, ctx, store, written, before);
  // The server remembers each write for the stream's application once it
  // has seen it, so this write goes after the answers to them all. A
  // session manager sees the volume writes later than this one (it takes
  // only its first value anyway): there the streams' applications keep the
  // levels just set, which a restore of an ended stream puts right.
  result.remembered = readDone && rememberAll(loop, ctx, remember, read.entries, store, false);
  return result;
}

std::optional<float> readPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx,
                                       std::uint32_t cookie, const std::string& deviceUID) {
  const auto stream = settableStream(loop, ctx, cookie, deviceUID);
  if (!stream) return std::nullopt;
  return unitClamp(levelOf(stream->volume));
}

std::optional<float> setPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx,
                                      std::uint32_t cookie, float level,
                                      const std::string& deviceUID) {
  const auto stream = settableStream(loop, ctx, cookie, deviceUID);
  if (!stream) return std::nullopt;
  const float written = unitClamp(level);
  pa_cvolume volume = stream->volume;
  pulse::lib().pa_cvolume_scale(&volume, volumeOf(written));
  Call call{loop};
  if (!await(loop, pulse::lib().pa_context_set_sink_input_volume(ctx, stream->index, &volume,
                                                                 onSuccess, &call)) ||
      !call.ok) {
    return std::nullopt;
  }
  if (const auto after = settableStream(loop, ctx, cookie, deviceUID)) {
    return unitClamp(levelOf(after->volume));
  }
  return written;
}

bool rememberPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx, std::uint32_t cookie,
                           const std::string& deviceUID, float level, const RestoreStore& store) {
  const auto parsed = parseUID(deviceUID);
  if (!parsed || parsed->cookie != cookie) return false;
  if (parsed->restoreId.empty()) return true;
  const auto stream = settableStream(loop, ctx, cookie, deviceUID);
  if (stream) return rememberAll(loop, ctx, {{&*stream, level}}, store);
  // The stream has gone: its entry keeps its own channels.
  Stream gone;
  gone.restoreId = parsed->restoreId;
  return rememberAll(loop, ctx, {{&gone, level}}, store);
}

OutputVolumeEndedOutcome restoreEndedPlayback(pa_threaded_mainloop* loop, pa_context* ctx,
                                              std::uint32_t cookie, const OutputVolumeEnded& ended,
                                              const RestoreStore& store) {
  using Outcome = OutputVolumeEndedOutcome;
  // The restore entry is named after the application, not the server run:
  // an ended stream of an earlier run still names the entry its
  // application's next stream starts from.
  const auto parsed = parseUID(ended.deviceUID);
  if (!parsed) return Outcome::refused;
  if (parsed->restoreId.empty()) return Outcome::done;
  EntryRead read{loop, {}};
  if (!await(loop, startReadEntries(ctx, read))) return Outcome::refused;
  const auto streams = listStreams(loop, ctx);
  if (!streams) return Outcome::refused;
  const std::uint32_t own = pulse::lib().pa_context_get_index(ctx);
  const float level = unitClamp(ended.level);
  float remembered = 0;
  if (store.sessionManager) {
    // What the session manager holds is the level last seen on the
    // application's streams, or a write of ours since. A connection that
    // has seen none of them (a fresh one after a crash) cannot know it: the
    // user may have set another since, which a guess at the lowered one
    // would undo.
    const SeenLevel* seen = nullptr;
    if (store.seen != nullptr) {
      if (auto it = store.seen->find(parsed->restoreId); it != store.seen->end()) {
        seen = &it->second;
      }
    }
    if (seen != nullptr && seen->volume.channels > 0) {
      remembered = unitClamp(levelOf(seen->volume));
    } else {
      // A stream of it that this connection has not heard of yet shows it
      // as well, the one that came last, once it plays: until then it may
      // show a stand-in (pulse_audio_system.cpp).
      const Stream* latest = nullptr;
      for (const auto& [index, stream] : *streams) {
        if (stream.restoreId == parsed->restoreId && stream.client != own && !stream.corked) {
          latest = &stream;
        }
      }
      if (latest == nullptr) return Outcome::unknown;
      remembered = unitClamp(levelOf(latest->volume));
    }
  } else {
    const auto entry = read.entries.find(parsed->restoreId);
    if (entry == read.entries.end() || entry->second.volume.channels == 0) return Outcome::done;
    remembered = unitClamp(levelOf(entry->second.volume));
  }
  if (std::fabs(remembered - level) <= ended.tolerance) return Outcome::done;
  if (ended.lowered ? std::fabs(remembered - unitClamp(*ended.lowered)) > ended.tolerance
                    : remembered > level) {
    return Outcome::done;  // moved since, by the user or the application
  }
  // The application's streams still at the remembered level started from
  // it while it was lowered; one that moved from it is someone's choice.
  std::vector<std::uint32_t> leave;
  for (const std::string& other : ended.others) {
    if (const auto them = parseUID(other); them && them->cookie == cookie) {
      leave.push_back(them->index);
    }
  }
  struct Pending {
    pa_cvolume volume{};
    Call call;
  };
  std::vector<Pending> pending;
  std::vector<std::uint32_t> indexes;
  for (const auto& [index, stream] : *streams) {
    if (stream.restoreId != parsed->restoreId || !stream.settable || stream.client == own ||
        std::find(leave.begin(), leave.end(), index) != leave.end() ||
        std::fabs(unitClamp(levelOf(stream.volume)) - remembered) > ended.tolerance) {
      continue;
    }
    Pending write{stream.volume, Call{loop}};
    pulse::lib().pa_cvolume_scale(&write.volume, volumeOf(level));
    pending.push_back(write);
    indexes.push_back(index);
  }
  // Issued once `pending` no longer grows: the callbacks hold its addresses.
  const std::vector<std::uint64_t> before = changesOf(store, indexes);
  std::vector<pa_operation*> ops;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    ops.push_back(pulse::lib().pa_context_set_sink_input_volume(ctx, indexes[k], &pending[k].volume,
                                                                onSuccess, &pending[k].call));
  }
  const std::vector<bool> done = awaitAll(loop, ops);
  bool written = true;
  for (std::size_t k = 0; k < pending.size(); ++k)
    written = written && done[k] && pending[k].call.ok;
  awaitChanges(loop, ctx, store, indexes, before);
  // After those writes, which the server remembers too, so the entry ends
  // at `level` whichever it saw last.
  Stream gone;
  gone.restoreId = parsed->restoreId;
  const bool kept = rememberAll(loop, ctx, {{&gone, level}}, read.entries, store, true);
  // No stream of the application plays at the remembered level any more:
  // what the server holds now is this write, until a stream of it moves.
  if (kept && store.seen != nullptr) {
    if (auto it = store.seen->find(parsed->restoreId); it != store.seen->end()) {
      pulse::lib().pa_cvolume_scale(&it->second.volume, volumeOf(level));
    }
  }
  return kept && written ? Outcome::done : Outcome::refused;
}

std::vector<OutputVolumeReading> restoreStartedPlayback(pa_threaded_mainloop* loop, pa_context* ctx,
                                                        std::uint32_t cookie,
                                                        const OutputVolumeStarted& started) {
  std::vector<OutputVolumeReading> set;
  // Streams are matched on this server run only: the lowered ones are of it.
  struct Application {
    std::string restoreId;
    float level = 0;
    float lowered = 0;
  };
  std::vector<Application> applications;
  std::vector<std::uint32_t> skip;
  for (const OutputVolumeLowered& lowered : started.lowered) {
    const auto parsed = parseUID(lowered.deviceUID);
    if (!parsed || parsed->cookie != cookie) continue;
    skip.push_back(parsed->index);
    if (!parsed->restoreId.empty()) {
      applications.push_back(
          {parsed->restoreId, unitClamp(lowered.level), unitClamp(lowered.lowered)});
    }
  }
  if (applications.empty()) return set;
  for (const std::string& uid : started.known) {
    if (const auto them = parseUID(uid); them && them->cookie == cookie) {
      skip.push_back(them->index);
    }
  }
  const auto streams = listStreams(loop, ctx);
  if (!streams) return set;
  const std::uint32_t own = pulse::lib().pa_context_get_index(ctx);
  struct Pending {
    std::uint32_t index = 0;
    OutputVolumeReading reading;
    pa_cvolume volume{};
    Call call;
  };
  std::vector<Pending> pending;
  for (const auto& [index, stream] : *streams) {
    if (!stream.settable || stream.client == own || stream.restoreId.empty() ||
        std::find(skip.begin(), skip.end(), index) != skip.end()) {
      continue;
    }
    const float current = unitClamp(levelOf(stream.volume));
    for (const Application& application : applications) {
      if (application.restoreId != stream.restoreId ||
          std::fabs(current - application.lowered) > started.tolerance) {
        continue;
      }
      Pending write{index,
                    {uidOf(cookie, index, stream.restoreId), application.level},
                    stream.volume,
                    Call{loop}};
      pulse::lib().pa_cvolume_scale(&write.volume, volumeOf(application.level));
      pending.push_back(std::move(write));
      break;
    }
  }
  // Issued once `pending` no longer grows: the callbacks hold its addresses.
  std::vector<pa_operation*> ops;
  for (Pending& write : pending) {
    ops.push_back(pulse::lib().pa_context_set_sink_input_volume(ctx, write.index, &write.volume,
                                                                onSuccess, &write.call));
  }
  const std::vector<bool> done = awaitAll(loop, ops);
  for (std::size_t k = 0; k < pending.size(); ++k) {
    if (done[k] && pending[k].call.ok) set.push_back(pending[k].reading);
  }
  return set;
}

}  // namespace klovi::platform::pulse
