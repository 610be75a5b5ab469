// Reading the inputs, joining them into a claimed file, and the probe of
// `join inspect`.
#include "klovi/engine/join_recordings.h"

#include <fmt/format.h>

#include <cmath>

#include "join_media.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/platform/file_util.h"

namespace klovi::engine::JoinRecordings {
namespace {

// Bounds the retries in join. joinedName already skips names in use, so an attempt is normally
// lost only when another process takes the name in between.
constexpr int kNameAttempts = 64;

std::string describeLoaded(const Input& input) {
  return fmt::format("{} audio stream(s), {:.1f}s", input.tracks.size(), input.span);
}

// Removes the export files of joins that are gone: a live join holds its
// file locked.
void sweepAbandoned(const std::string& folder, Context& context) {
  // Sweeping is a courtesy: a folder that cannot be listed does not stop the join.
  auto entries = context.fs.listDirectory(folder);
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    // Both ends of the name are needed, since the temporaries of writeNoteExclusively share the
    // prefix but end in .md.
    if (!entry.name.starts_with(".klovi-join-") || !entry.name.ends_with(".mp4")) continue;
    // A file that cannot be looked at now is left for a later join.
    (void)platform::removeIfAbandoned(context.fs, platform::joinPath(folder, entry.name));
  }
}

}  // namespace

// The factories share one text field: it holds the path for errors about an input and the message
// for joinFailed. Only trackCountDropped fills the two counts.
JoinError JoinError::missing(std::string path) {
  return JoinError(Kind::missing, std::move(path), {}, 0, 0);
}
JoinError JoinError::unreadable(std::string path, std::string reason) {
  return JoinError(Kind::unreadable, std::move(path), std::move(reason), 0, 0);
}
JoinError JoinError::noAudio(std::string path) {
  return JoinError(Kind::noAudio, std::move(path), {}, 0, 0);
}
JoinError JoinError::joinFailed(std::string message) {
  return JoinError(Kind::joinFailed, std::move(message), {}, 0, 0);
}
JoinError JoinError::trackCountDropped(int from, int to) {
  return JoinError(Kind::trackCountDropped, {}, {}, from, to);
}

std::string JoinError::description() const {
  switch (kind_) {
    case Kind::missing:
      return "input missing: " + text_;
    case Kind::unreadable:
      return "could not read " + text_ + " \u2014 " + reason_;
    case Kind::noAudio:
      return text_ + " has no audio to join";
    case Kind::joinFailed:
      return "join failed: " + text_;
    case Kind::trackCountDropped:
      return fmt::format(
          "stream count dropped from {} to {} \u2014 diarization would break; aborting", from_,
          to_);
  }
  return text_;
}

// Answers 3 when the join itself failed and 2 when an input was at fault, so a caller can tell the
// two apart.
int JoinError::exitCode() const {
  return kind_ == Kind::joinFailed || kind_ == Kind::trackCountDropped ? 3 : 2;
}

// Answers all inputs in the order of `paths` or the first error; nothing partial is returned. An
// empty list gives an empty vector.
std::expected<std::vector<Input>, JoinError> readInputs(const std::vector<std::string>& paths,
                                                        Context& context) {
  std::vector<Input> inputs;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto status = context.fs.stat(paths[i]);
    // A folder or other special file is reported as missing too, not as unreadable.
    if (!status || !status->isRegular()) return std::unexpected(JoinError::missing(paths[i]));
    auto input = loadInput(paths[i], true, context);
    if (!input) return std::unexpected(input.error());
    context.log(fmt::format("reading [{}/{}] {}: {}", i + 1, paths.size(),
                            platform::baseName(paths[i]), describeLoaded(*input)));
    inputs.push_back(std::move(*input));
  }
  // Each count is compared with the first. Counts of 2, 2 and 1 are logged as "[2, 2, 1]", but the
  // inputs are still returned: a mismatch is a warning, not an error.
  bool agree = true;
  std::string counts;
  for (const Input& input : inputs) {
    if (input.tracks.size() != inputs.front().tracks.size()) agree = false;
    counts += (counts.empty() ? "" : ", ") + std::to_string(input.tracks.size());
  }
  if (!agree) {
    context.log("warning: input stream counts disagree [" + counts +
                "] \u2014 tracks are joined by position (0 = system, 1 = mic), and an input "
                "without a track leaves it silent for its stretch");
  }
  return inputs;
}

// Writes to a hidden temporary in the target folder, syncs it, reads it back, and only then claims
// the visible name. That order keeps an incomplete recording from showing up under a _joined name,
// and the inputs are only read.
std::expected<Outcome, JoinError> join(const std::vector<Input>& inputs, const std::string& folder,
                                       Context& context) {
  sweepAbandoned(folder, context);
  const std::string temp = platform::joinPath(
      folder, fmt::format(".klovi-join-{}-{}.mp4", context.pid, context.random.uuid()));
  std::vector<std::string> paths;
  for (const Input& input : inputs) paths.push_back(input.path);
  // This name is for the log only. It is worked out again at the claim, so the final one can
  // differ.
  context.log(fmt::format("joining {} inputs \u2192 {}", inputs.size(),
                          platform::baseName(joinedName(paths, folder, context))));

  // The exclusive create refuses a file that already exists, so the join cannot write into
  // somebody else's.
  auto file = context.fs.open(
      temp, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0644});
  if (!file) {
    return std::unexpected(
        JoinError::joinFailed("could not create " + temp + ": " + file.error().toString()));
  }
  // Held until the file has its name, so that a later join can tell a
  // killed join's leftover from a live one's (sweepAbandoned).
  (void)(*file)->tryLock();
  // Each failure return after this point must call it first, or the temporary stays behind until a
  // later sweep. It lets go of the file before unlinking it.
  auto removeTemp = [&] {
    file->reset();
    // Nothing else may have this name; a failed removal leaves a hidden file
    // the next join sweeps.
    (void)context.fs.unlink(temp);
  };
  auto written = writeJoined(inputs, **file, context);
  if (written) {
    // The data must reach the disk before the file gets its name, otherwise a crash could leave a
    // good name on missing content. A failed sync is turned into a write error so that both share
    // the cleanup below.
    if (auto synced = (*file)->sync(); !synced) {
      written = std::unexpected(
          JoinError::joinFailed("could not write the joined file: " + synced.error().toString()));
    }
  }
  if (!written) {
    removeTemp();
    return std::unexpected(written.error());
  }
  // Reads the result with the same loader as the inputs, so a file that could not serve as an
  // input again is not handed out.
  auto readBack = loadInput(temp, true, context);
  if (!readBack) {
    removeTemp();
    return std::unexpected(JoinError::joinFailed("the joined file is not readable: " +
                                                 readBack.error().description()));
  }
  const int tracksBack = static_cast<int>(readBack->tracks.size());
  // Only a loss is an error: 2 tracks written and 1 read back aborts the join. The count and span
  // in the outcome come from this reading, not from the writer.
  if (tracksBack < *written) {
    removeTemp();
    return std::unexpected(JoinError::trackCountDropped(*written, tracksBack));
  }
  bool exclusiveCreate = false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Asked anew on each attempt, because a taken claim means that the previous answer is out of
    // date.
    const std::string name = joinedName(paths, folder, context);
    const ClaimResult claim = claimName(temp, name, exclusiveCreate, context);
    if (claim.claim == Claim::taken) continue;
    if (claim.claim == Claim::failed) {
      removeTemp();
      return std::unexpected(JoinError::joinFailed("could not move the joined file into place at " +
                                                   name + ": " + claim.reason));
    }
    file->reset();
    // The name is in place; a crash before the folder reaches the disk may
    // lose the name, never the inputs.
    (void)context.fs.syncDirectory(folder);
    return Outcome{name, tracksBack, readBack->span};
  }
  removeTemp();
  return std::unexpected(JoinError::joinFailed("no free _joined name in " + folder));
}

// Does not fail: a path that is no regular file gives just "path" and "exists", and a file that
// cannot be read gives an empty stream list and a duration of 0, with the reason in the log.
json::JSONValue::Object inspect(std::string_view path, Context& context) {
  using json::JSONValue;
  const std::string resolved = delivery::resolveDestinationPath(path, context.fs, context.env);
  JSONValue::Object entry;
  entry["path"] = JSONValue::string(resolved);
  auto status = context.fs.stat(resolved);
  const bool exists = status && status->isRegular();
  entry["exists"] = JSONValue::boolean(exists);
  if (!exists) return entry;
  JSONValue::Array streams;
  double span = 0;
  auto input = loadInput(resolved, false, context);
  if (input) {
    for (const TrackInfo& track : input->tracks) {
      streams.push_back(JSONValue::object({
          {"index", JSONValue::integer(track.index)},
          {"codec_name", JSONValue::string(track.codecName)},
          {"channels", JSONValue::integer(track.channels)},
          {"duration", JSONValue::string(fmt::format("{:.6f}", track.duration))},
      }));
    }
    // A span that is not finite has to be replaced, because JSONValue::write refuses such numbers
    // and the whole report would be lost.
    span = std::isfinite(input->span) && input->span > 0 ? input->span : 0;
  } else {
    context.log(input.error().description());
  }
  // Has to be counted before the array is moved away on the next line.
  const auto count = static_cast<std::int64_t>(streams.size());
  entry["streams"] = JSONValue::array(std::move(streams));
  entry["stream_count"] = JSONValue::integer(count);
  entry["duration_seconds"] = JSONValue::number(span);
  const Timestamp stamp = timestamp(resolved, context);
  entry["timestamp"] = JSONValue::string(stamp.text);
  entry["sort_key"] = JSONValue::number(stamp.sortKey);
  entry["size_bytes"] = JSONValue::integer(static_cast<std::int64_t>(status->size));
  return entry;
}

}  // namespace klovi::engine::JoinRecordings
