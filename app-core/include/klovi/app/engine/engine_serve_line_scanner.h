// app::EngineServeLineScanner: the job server's standard output (one JSON
// object a line: serving, result and exit lines) read incrementally from raw
// bytes into EngineServeEvent values, with at most 4,096 bytes of pending
// line. A line it cannot read, or one that lacks a required field, yields
// nothing; free texts are tidied to one line. Never fails.
//
// Threading: plain values; a scanner belongs to the one thread that reads
// its child's standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/app/env/internal/bounded_line_splitter.h"

namespace klovi::app {

// The engine's own memory figures; exists only when both are above 0.
struct EngineMemoryReport {
  std::int64_t rssKB = 0;
  std::int64_t footprintKB = 0;
  friend bool operator==(const EngineMemoryReport&, const EngineMemoryReport&) = default;
};

struct EngineServeEvent {
  struct Serving {
    std::int32_t pid = 0;
    std::string model;
    std::optional<EngineMemoryReport> memory;
    friend bool operator==(const Serving&, const Serving&) = default;
  };
  struct Result {
    std::int64_t job = 0;
    bool ok = false;
    std::optional<std::int64_t> ms;
    std::optional<std::string> errorClass;
    std::optional<std::string> message;
    std::optional<EngineMemoryReport> memory;
    friend bool operator==(const Result&, const Result&) = default;
  };
  struct Exit {
    std::string reason;
    std::int64_t jobs = 0;
    friend bool operator==(const Exit&, const Exit&) = default;
  };

  std::variant<Serving, Result, Exit> value;
  friend bool operator==(const EngineServeEvent&, const EngineServeEvent&) = default;
};

class EngineServeLineScanner {
 public:
  static constexpr std::size_t kMaxLineBytes = 4096;

  // Consumes the first min(count, size) bytes; returns the events of the
  // lines they complete, in order. A line longer than 4,096 bytes yields
  // nothing; a last line without a line feed is never decoded.
  std::vector<EngineServeEvent> feed(const char* bytes, std::size_t size, std::size_t count);
  std::vector<EngineServeEvent> feed(std::string_view bytes) {
    return feed(bytes.data(), bytes.size(), bytes.size());
  }

  // One line without its line feed.
  static std::optional<EngineServeEvent> decode(std::string_view line);

  // The first `limit` user-perceived characters of `text`, each scalar of
  // category Zl, Zp, Cc or Cf made a space.
  static std::string tame(std::string_view text, std::size_t limit);

 private:
  internal::BoundedLineSplitter lines_{kMaxLineBytes};
};

}  // namespace klovi::app
