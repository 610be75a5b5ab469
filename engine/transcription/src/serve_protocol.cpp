/*
 * Translates between the serving loop and its text protocol: a request is two absolute paths split
 * by a tab, and an answer is a JSON object. parse() checks both paths and reports the first error
 * it meets, while the line builders fill an object and pass it to written(). Outside text that
 * goes into an answer is first repaired to valid UTF-8. The memory figures come from the process's
 * own status in /proc, and nothing is kept between calls.
 */
#include "klovi/transcription/serve_protocol.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/transcription/json_document.h"
#include "utf8_prefix.h"

namespace klovi::engine {
namespace {

using Reason = ServeProtocol::ExitReason;

// Read in both directions, by rawValue() and exitReason(), so each text must stay unique. A reason
// missing here would go out as "io-error".
constexpr std::array<std::pair<Reason, std::string_view>, 7> kReasons = {{
    {Reason::kEof, "eof"},
    {Reason::kIdle, "idle"},
    {Reason::kLockBusy, "lock-busy"},
    {Reason::kLockContended, "lock-contended"},
    {Reason::kMaxJobs, "max-jobs"},
    {Reason::kIoError, "io-error"},
    {Reason::kBadRequest, "bad-request"},
}};

// The order of the checks decides which error is reported. UTF-8 is validated before the scalar
// scan, because the scan reads broken bytes as U+FFFD and would let them pass.
[[nodiscard]] std::expected<void, ServeProtocol::RequestError> checkField(std::string_view field) {
  using E = ServeProtocol::RequestError;
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    // A carriage return counts as well, so a request ended by "\r\n" is refused for the 0x0D left
    // in its second path.
    if (byte < 0x20 || byte == 0x7F) return std::unexpected(E::kControlCharacter);
  }
  if (field.empty()) return std::unexpected(E::kEmptyField);
  if (!platform::unicode::isValidUtf8(field)) return std::unexpected(E::kInvalidUtf8);
  if (ServeProtocol::containsForbiddenScalar(field)) return std::unexpected(E::kControlCharacter);
  if (field.front() != '/') return std::unexpected(E::kRelativePath);
  return {};
}

// The objects hold only strings, integers and booleans, so writing them
// cannot fail; a failure would be a programming error.
std::string written(const JSONValue& value) {
  auto text = writeDocument(value);
  if (!text) std::abort();
  return *text;
}

void addMemory(JSONValue::Object& object,
               const std::optional<ServeProtocol::MemoryReport>& memory) {
  // Without a report both keys are left out, not written as zero.
  if (!memory) return;
  object["rss_kb"] = JSONValue::integer(memory->rssKB);
  object["footprint_kb"] = JSONValue::integer(memory->footprintKB);
}

// The "<n> kB" figure of one /proc/self/status field; none when absent.
std::optional<std::int64_t> statusKB(std::string_view status, std::string_view field) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    // The strict length test keeps the index of the colon in range, and the colon itself rules out
    // longer field names that begin the same way.
    if (line.size() <= field.size() || line.substr(0, field.size()) != field ||
        line[field.size()] != ':') {
      continue;
    }
    std::string_view rest = line.substr(field.size() + 1);
    std::size_t digits = rest.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(digits);
    std::int64_t value = 0;
    // Stops at the first character that is not a digit, so "VmRSS:\t 5120 kB" gives 5120. A figure
    // too large for 64 bits gives none.
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || ptr == rest.data()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::expected<ServeProtocol::Request, ServeProtocol::RequestError> ServeProtocol::parse(
    std::string_view line) {
  if (line.size() > kMaxRequestBytes) return std::unexpected(RequestError::kTooLong);
  const std::size_t tab = line.find('\t');
  // A second tab is an error, not part of the output path: "/a\t/b\t/c" is refused.
  if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) {
    return std::unexpected(RequestError::kNotTwoFields);
  }
  const std::string_view audio = line.substr(0, tab);
  const std::string_view out = line.substr(tab + 1);
  if (auto checked = checkField(audio); !checked) return std::unexpected(checked.error());
  if (auto checked = checkField(out); !checked) return std::unexpected(checked.error());
  return Request{std::string(audio), std::string(out)};
}

bool ServeProtocol::containsForbiddenScalar(std::string_view text) {
  // Ill-formed bytes read as U+FFFD, which is no control character.
  for (char32_t scalar : platform::unicode::scalars(text)) {
    // Besides the ASCII controls this covers U+0080 to U+009F, which take two bytes in UTF-8 and
    // so escape the byte loop in checkField().
    if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) return true;
    if (scalar == 0x2028 || scalar == 0x2029) return true;
  }
  return false;
}

std::string_view ServeProtocol::rawValue(ExitReason reason) {
  for (const auto& [r, raw] : kReasons) {
    if (r == reason) return raw;
  }
  return "io-error";
}

std::optional<ServeProtocol::ExitReason> ServeProtocol::exitReason(std::string_view raw) {
  for (const auto& [r, text] : kReasons) {
    if (text == raw) return r;
  }
  return std::nullopt;
}

std::string_view ServeProtocol::name(RequestError error) {
  switch (error) {
    case RequestError::kTooLong:
      return "tooLong";
    case RequestError::kNotTwoFields:
      return "notTwoFields";
    case RequestError::kEmptyField:
      return "emptyField";
    case RequestError::kControlCharacter:
      return "controlCharacter";
    case RequestError::kRelativePath:
      return "relativePath";
    case RequestError::kInvalidUtf8:
      return "invalidUTF8";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a case; this
  // answers for a value outside the list.
  return "invalid request";
}

// Cuts first and repairs afterwards. An ill-formed byte can grow into the three bytes of U+FFFD,
// so kMaxMessageBytes bounds the text taken in, not the result.
std::string ServeProtocol::wireMessage(std::string_view message) {
  std::string cut(utf8Prefix(message, kMaxMessageBytes));
  for (char& c : cut) {
    if (c == '\n') c = ' ';
  }
  return platform::unicode::repairedUtf8(cut);
}

std::string ServeProtocol::servingLine(pid_t pid, std::string_view model,
                                       const std::optional<MemoryReport>& memory) {
  JSONValue::Object object;
  object["stage"] = JSONValue::string("serving");
  object["pid"] = JSONValue::integer(pid);
  // A model name need not be valid UTF-8; the line must be.
  object["model"] = JSONValue::string(platform::unicode::repairedUtf8(model));
  addMemory(object, memory);
  return written(JSONValue::object(std::move(object)));
}

std::string ServeProtocol::resultLine(std::int64_t job, const Outcome& outcome,
                                      std::optional<std::int64_t> milliseconds,
                                      const std::optional<MemoryReport>& memory) {
  JSONValue::Object object;
  object["stage"] = JSONValue::string("result");
  object["job"] = JSONValue::integer(job);
  object["ok"] = JSONValue::boolean(outcome.ok);
  addMemory(object, memory);
  // runJob() passes no time when the lock was busy, as nothing ran; the key is then absent.
  if (milliseconds) object["ms"] = JSONValue::integer(*milliseconds);
  if (!outcome.ok) {
    object["error_class"] = JSONValue::string(platform::unicode::repairedUtf8(outcome.errorClass));
    object["message"] = JSONValue::string(wireMessage(outcome.message));
  }
  return written(JSONValue::object(std::move(object)));
}

std::string ServeProtocol::exitLine(ExitReason reason, std::int64_t jobs) {
  JSONValue::Object object;
  object["stage"] = JSONValue::string("exit");
  object["jobs"] = JSONValue::integer(jobs);
  object["reason"] = JSONValue::string(std::string(rawValue(reason)));
  return written(JSONValue::object(std::move(object)));
}

// The footprint is anonymous resident memory plus what is swapped out: RssAnon 3000 and VmSwap 500
// give 3500. A missing VmSwap counts as zero, but a missing or zero VmRSS, a missing RssAnon or a
// zero footprint gives no report at all.
std::optional<ServeProtocol::MemoryReport> ServeProtocol::MemoryReport::current() {
  std::ifstream in("/proc/self/status", std::ios::binary);
  if (!in) return std::nullopt;
  std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<std::int64_t> rss = statusKB(status, "VmRSS");
  const std::optional<std::int64_t> anon = statusKB(status, "RssAnon");
  const std::int64_t swap = statusKB(status, "VmSwap").value_or(0);
  if (!rss || !anon || *rss == 0 || *anon + swap == 0) return std::nullopt;
  return MemoryReport{*rss, *anon + swap};
}

}  // namespace klovi::engine
