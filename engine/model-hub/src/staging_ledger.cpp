#include "klovi/model_hub/staging_ledger.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/ledger_reader.h"
#include "klovi/platform/ledger_writer.h"
#include "klovi/platform/unicode.h"
#include "staging_io.h"

namespace klovi::engine::ModelDownloadStaging {
namespace {

using staging_internal::trimmed;

std::string valueOf(const std::map<std::string, std::string>& environment, const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : trimmed(it->second);
}

std::int64_t roundedSeconds(double value) {
  // 2^63 itself does not fit; anything at or beyond it in magnitude is 0.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(value)) return 0;
  double rounded = std::round(value);  // halves away from zero
  if (rounded >= kLimit || rounded < -kLimit) return 0;
  return static_cast<std::int64_t>(rounded);
}

// The integer value of a JSON number: integers as they are, doubles only
// when finite and whole within the signed 64-bit range.
std::optional<std::int64_t> integerOf(const json::Node& value) {
  switch (value.type()) {
    case json::Node::Type::int64:
      return value.int64();
    case json::Node::Type::uint64:
      if (value.uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(value.uint64());
    case json::Node::Type::number:
      return json::wholeInt64(value.number());
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string Record::jsonLine() const {
  return fmt::format(R"({{"v":1,"path":"{}","bytes":{},"pid":{},"recorded_at":{}}})",
                     json::escaped(path, json::WritePolicy::ledgerLine()), bytes, pid,
                     roundedSeconds(recordedAt));
}

std::optional<Record> Record::fromJsonLine(std::string_view line) {
  std::string text = trimmed(line);
  if (text.empty()) return std::nullopt;
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto doc = parser.parse(text);
  if (!doc || !doc->isObject()) return std::nullopt;

  std::optional<json::Node> v = doc->find("v");
  if (!v) return std::nullopt;
  std::optional<std::int64_t> version = integerOf(*v);
  if (!version || *version != 1) return std::nullopt;

  std::optional<json::Node> path = doc->find("path");
  std::optional<std::string_view> pathText = path ? path->stringValue() : std::nullopt;
  if (!pathText || pathText->empty()) return std::nullopt;

  std::optional<json::Node> bytes = doc->find("bytes");
  if (!bytes) return std::nullopt;
  std::optional<std::int64_t> size = integerOf(*bytes);
  if (!size || *size < 0) return std::nullopt;

  std::optional<json::Node> pid = doc->find("pid");
  if (!pid) return std::nullopt;
  std::optional<std::int64_t> processId = integerOf(*pid);
  if (!processId || *processId < 1 || *processId > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  std::optional<json::Node> recordedAt = doc->find("recorded_at");
  if (!recordedAt) return std::nullopt;
  std::optional<double> when = recordedAt->numericValue();
  if (!when || !std::isfinite(*when) || *when <= 0) return std::nullopt;

  return Record{std::string(*pathText), *size, static_cast<std::int32_t>(*processId), *when};
}

std::string ledgerURL(const std::map<std::string, std::string>& environment,
                      platform::Environment& system) {
  std::string folder = valueOf(environment, "KLOVI_STATE_DIR");
  if (folder.empty()) {
    std::string home = valueOf(environment, "HOME");
    if (home.empty()) {
      auto fromUsers = system.homeDirectory();
      home = fromUsers ? *fromUsers : std::string("/");
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    folder = (home == "/" ? std::string() : home) + "/.local/state/klovi";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + std::string(kLedgerFileName);
}

std::vector<Record> readRecords(const std::string& ledger, platform::FileSystem& fs) {
  auto file = fs.open(ledger, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return {};
  auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size == 0) return {};

  // The ledger line format: the line the window's start cuts and a torn
  // last line (an append under way, or one whose engine died) are never
  // parsed.
  platform::LedgerReader reader(**file, status->size, {.maxBytes = kMaxReadBytes, .fromEnd = true});
  std::vector<Record> records;
  platform::LedgerLine line;
  for (;;) {
    auto more = reader.readLine(&line);
    if (!more) return {};
    if (!*more) break;
    if (!platform::unicode::isValidUtf8(line.text)) return {};
    if (auto record = Record::fromJsonLine(line.text)) records.push_back(std::move(*record));
  }
  return records;
}

void append(const Record& record, const std::string& ledger, platform::FileSystem& fs) {
  // A folder that cannot be made shows up as a failed open just below.
  (void)fs.createDirectories(staging_internal::parentOf(ledger));
  auto writer = platform::LedgerWriter::open(fs, ledger);
  if (!writer) return;
  // Best effort by contract. A write cut short leaves a torn last line,
  // which readers skip and the next append cuts.
  (void)writer->append(record.jsonLine());
}

void rewrite(const std::string& ledger, const std::set<std::string>& dropping,
             platform::FileSystem& fs) {
  std::vector<Record> kept;
  for (Record& record : readRecords(ledger, fs)) {
    if (!dropping.contains(record.path)) kept.push_back(std::move(record));
  }
  if (kept.size() > kMaxRecords) kept.erase(kept.begin(), kept.end() - kMaxRecords);
  std::string content;
  for (const Record& record : kept) {
    content += record.jsonLine();
    content.push_back('\n');
  }

  // A fresh name of its own (mode 0600, created exclusively) in the
  // ledger's folder, so that the rename below is atomic.
  auto temp = fs.createTempFile(staging_internal::parentOf(ledger), ".model-download-staging.");
  if (!temp) return;
  // Every failure from here on leaves the ledger as it was; the temporary
  // file is removed, and a removal that fails leaves only that file.
  auto abandon = [&] { (void)fs.unlink(temp->path); };
  const bool written = temp->file->write(content).has_value();
  temp->file.reset();
  if (!written) return abandon();
  // Only an absent ledger or a regular file is replaced: a link or folder
  // someone put there stays untouched.
  auto there = fs.lstat(ledger);
  const bool replaceable = there ? there->isRegular() : there.error().isNotFound();
  if (!replaceable) return abandon();
  if (!fs.rename(temp->path, ledger)) abandon();
}

}  // namespace klovi::engine::ModelDownloadStaging
