/*
 * Turns progress events into single lines of JSON, writes them to a file descriptor, and works out
 * how far a download has come. jsonLine lets std::visit pick the ObjectBuilder overload for the
 * event held, and the resulting map goes through writeDocument; emitProgress adds the line feed
 * that ends the record. An event that cannot be serialised aborts the process, while a failed
 * write is dropped without a report. downloadPercent stands apart from the events: it sums file
 * sizes on disk through countBytes.
 */
#include "klovi/transcription/progress_event.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "klovi/platform/file_util.h"
#include "klovi/transcription/json_document.h"

namespace klovi::engine {
namespace {

[[noreturn]] void programmingError(const char* what) {
  std::fprintf(stderr, "ProgressEvent: %s\n", what);
  std::abort();
}

// Anything but more ends the walk at every level of the recursion.
enum class Count { more, full, stopped };

// Adds the sizes of the regular files below `folder` to `total`: full once
// it reaches `expectedBytes` (or would overflow), stopped when a folder
// cannot be listed.
Count countBytes(platform::FileSystem& fs, const std::string& folder, std::int64_t expectedBytes,
                 std::int64_t& total) {
  auto entries = fs.listDirectory(folder);
  if (!entries) return Count::stopped;
  for (const platform::DirEntry& entry : *entries) {
    const std::string path = platform::joinPath(folder, entry.name);
    if (entry.type == platform::FileType::directory) {
      // The subfolder adds to the same running total, so the limit applies to the whole tree and
      // not to each folder.
      const Count below = countBytes(fs, path, expectedBytes, total);
      if (below != Count::more) return below;
      continue;
    }
    // Only file contents count: a folder's own size on Linux is its inode
    // block, not downloaded bytes.
    auto status = fs.stat(path);
    // A file that cannot be examined is left out and the walk goes on, unlike a folder that cannot
    // be listed.
    if (!status || !status->isRegular()) continue;
    // total starts at 0 and only grows, so the subtraction cannot go below zero, and testing
    // before the cast keeps the sum within 64 bits.
    if (status->size >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - total)) {
      return Count::full;
    }
    total += static_cast<std::int64_t>(status->size);
    if (total >= expectedBytes) return Count::full;
  }
  return Count::more;
}

std::int64_t milliseconds(double seconds) {
  // Rounds to the nearest whole millisecond: 0.0004 s gives 0 and 0.0006 s gives 1.
  const double ms = std::round(seconds * 1000);
  // 2^63 is the first double beyond the signed 64-bit range.
  if (!std::isfinite(ms) || ms >= 9223372036854775808.0 || ms < -9223372036854775808.0) {
    programmingError("a timing is not a finite number of milliseconds");
  }
  return static_cast<std::int64_t>(ms);
}

std::string withoutLineFeeds(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// Visitor with one overload per event kind. Each call moves the map out, so a builder serves a
// single event; jsonLine makes a fresh one each time.
struct ObjectBuilder {
  JSONValue::Object object;

  JSONValue::Object operator()(const ProgressEvent::Download& e) {
    object.emplace("model", JSONValue::string(e.model));
    object.emplace("pct", JSONValue::integer(e.pct));
    object.emplace("stage", JSONValue::string("download"));
    return std::move(object);
  }
  JSONValue::Object operator()(const ProgressEvent::Heartbeat& e) {
    object.emplace("elapsed_s", JSONValue::integer(e.elapsedS));
    object.emplace("stage", JSONValue::string("working"));
    return std::move(object);
  }
  JSONValue::Object operator()(const ProgressEvent::Phase& e) {
    object.emplace("phase", JSONValue::string(e.name));
    object.emplace("stage", JSONValue::string("phase"));
    return std::move(object);
  }
  JSONValue::Object operator()(const ProgressEvent::Timings& e) {
    // A timing that was not measured leaves its key out altogether instead of writing null or 0.
    if (e.decoderS) object.emplace("decoder_ms", JSONValue::integer(milliseconds(*e.decoderS)));
    if (e.encoderS) object.emplace("encoder_ms", JSONValue::integer(milliseconds(*e.encoderS)));
    if (e.prewarmS) object.emplace("prewarm_ms", JSONValue::integer(milliseconds(*e.prewarmS)));
    object.emplace("stage", JSONValue::string("timings"));
    return std::move(object);
  }
  JSONValue::Object operator()(const ProgressEvent::Error& e) {
    object.emplace("display_message", JSONValue::string(withoutLineFeeds(e.displayMessage)));
    object.emplace("error_class", JSONValue::string(e.errorClass));
    object.emplace("retryable", JSONValue::boolean(e.retryable));
    object.emplace("stage", JSONValue::string("error"));
    return std::move(object);
  }
  JSONValue::Object operator()(const ProgressEvent::Ready&) {
    object.emplace("stage", JSONValue::string("ready"));
    return std::move(object);
  }
};

}  // namespace

std::string ProgressEvent::jsonLine() const {
  // The object's map keeps its keys in ascending byte order, which is the
  // wire order.
  auto line = writeDocument(JSONValue::object(std::visit(ObjectBuilder{}, event)));
  if (!line) programmingError("an event could not be serialised");
  return *line;
}

void emitProgress(const ProgressEvent& event, int fd) {
  const std::string line = event.jsonLine() + "\n";
  size_t done = 0;
  while (done < line.size()) {
    // write may take only part of the line, so each round goes on from the first byte not yet
    // accepted.
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up quietly, which can leave a partial line behind if an earlier round wrote some of
    // it.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void emitProgress(const ProgressEvent& event) { emitProgress(event, STDOUT_FILENO); }

int downloadPercent(platform::FileSystem& fs, std::string_view folder, std::int64_t expectedBytes) {
  if (expectedBytes <= 0) return 0;
  std::int64_t total = 0;
  // Even a complete folder reports 99, so 100 never comes from here. A stopped walk falls through
  // and uses what was counted so far: 50 of 200 bytes gives 25.
  if (countBytes(fs, std::string(folder), expectedBytes, total) == Count::full) return 99;
  // total < expectedBytes here, so total * 100 / expected stays below 100;
  // the product is taken in 128 bits so that huge sizes cannot overflow.
  const auto pct = static_cast<std::int64_t>(static_cast<__int128>(total) * 100 / expectedBytes);
  return static_cast<int>(std::min<std::int64_t>(pct, 99));
}

}  // namespace klovi::engine
