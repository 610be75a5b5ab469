/*
 * Turns bytes of engine output into typed serve events. feed() passes the bytes to the line
 * splitter, and decode() parses each line it hands back as a JSON object, choosing the event by
 * the "stage" string: serving, result or exit. A line that is not a JSON object, names another
 * stage or lacks a required member gives no event and reports no error.
 */
#include "klovi/app/engine/engine_serve_line_scanner.h"

#include <algorithm>
#include <limits>

#include "engine/engine_text.h"
#include "klovi/json/json_members.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

using json::JSONValue;

using json::member;
using json::stringMember;

std::optional<std::int64_t> intMember(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = member(object, key);
  return value ? value->intValue() : std::nullopt;
}

// The two figures stand or fall together: an rss_kb of 5000 with a footprint_kb of 0 gives no
// report. The event that carries it is still delivered, just without memory.
std::optional<EngineMemoryReport> memoryOf(const JSONValue::Object& object) {
  auto rss = intMember(object, "rss_kb");
  auto footprint = intMember(object, "footprint_kb");
  if (!rss || !footprint || *rss <= 0 || *footprint <= 0) return std::nullopt;
  return EngineMemoryReport{*rss, *footprint};
}

}  // namespace

std::string EngineServeLineScanner::tame(std::string_view text, std::size_t limit) {
  return internal::tame(text, limit);
}

std::vector<EngineServeEvent> EngineServeLineScanner::feed(const char* bytes, std::size_t size,
                                                           std::size_t count) {
  std::vector<EngineServeEvent> events;
  // A count larger than the buffer is cut back to size, so the read stays inside the bytes given.
  lines_.feed(bytes, std::min(size, count), [&](std::string_view line) {
    if (auto event = decode(line)) events.push_back(std::move(*event));
  });
  return events;
}

std::optional<EngineServeEvent> EngineServeLineScanner::decode(std::string_view line) {
  if (line.empty()) return std::nullopt;
  auto parsed = json::parseValue(line);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  const JSONValue::Object& object = *parsed->objectValue();
  const std::string* stage = stringMember(object, "stage");
  if (stage == nullptr) return std::nullopt;

  if (*stage == "serving") {
    auto pid = intMember(object, "pid");
    const std::string* model = stringMember(object, "model");
    if (!pid || model == nullptr) return std::nullopt;
    // Narrowing alone would wrap a large number into a plausible pid: 4294967297 would become 1,
    // whereas clamping gives 2147483647.
    const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        *pid, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return EngineServeEvent{EngineServeEvent::Serving{clamped, *model, memoryOf(object)}};
  }
  if (*stage == "result") {
    auto job = intMember(object, "job");
    const JSONValue* ok = member(object, "ok");
    if (!job || ok == nullptr || !ok->boolValue()) return std::nullopt;
    EngineServeEvent::Result result{*job,         *ok->boolValue(), intMember(object, "ms"),
                                    std::nullopt, std::nullopt,     memoryOf(object)};
    // A success must say how long it took, or the line is dropped; a failure may leave "ms" out.
    if (result.ok && !result.ms) return std::nullopt;
    if (const std::string* errorClass = stringMember(object, "error_class")) {
      result.errorClass = tame(*errorClass, 32);
    }
    if (const std::string* message = stringMember(object, "message")) {
      result.message = tame(*message, 300);
    }
    return EngineServeEvent{std::move(result)};
  }
  if (*stage == "exit") {
    const std::string* reason = stringMember(object, "reason");
    auto jobs = intMember(object, "jobs");
    if (reason == nullptr || !jobs) return std::nullopt;
    return EngineServeEvent{EngineServeEvent::Exit{tame(*reason, 32), *jobs}};
  }
  return std::nullopt;
}

}  // namespace klovi::app
