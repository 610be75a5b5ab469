#include "klovi/voice/quick_notes/quick_note_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "klovi/json/object_writer.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/ledger_writer.h"
#include "klovi/platform/random.h"
#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "quick_notes/index_line_scan.h"
#include "quick_notes/load_workers.h"

namespace klovi::voice {
namespace {

constexpr std::uint64_t kIndexWindow = 16 * 1024 * 1024;
constexpr std::string_view kIndexName = "quicknotes-index.jsonl";

// One lock for every store in the process, whatever its folder: journal
// lines never interleave and a month file is never read by one writer while
// another replaces it.
std::mutex& mutationLock() {
  static std::mutex lock;
  return lock;
}

// A removal's temporary file untouched for this long belongs to a removal
// that was killed: a live one writes its file and renames it within moments.
constexpr std::int64_t kLeftoverSeconds = 3600;
constexpr std::string_view kTempInfix = ".klovi-";
constexpr std::string_view kTempSuffix = ".tmp";

std::string removalTempName(const std::string& monthFile, const std::string& uuid) {
  return "." + monthFile + std::string(kTempInfix) + uuid + std::string(kTempSuffix);
}

// "." + a month file's name + ".klovi-" + an upper-case UUID + ".tmp",
// exactly as removalTempName makes it.
bool isRemovalTempName(std::string_view name) {
  constexpr std::size_t kMonthName = 10;
  constexpr std::size_t kUuid = 36;
  if (name.size() != 1 + kMonthName + kTempInfix.size() + kUuid + kTempSuffix.size()) return false;
  if (name.front() != '.' || !name.ends_with(kTempSuffix)) return false;
  name.remove_prefix(1);
  if (!MonthFile::isMonthFileName(name.substr(0, kMonthName))) return false;
  name.remove_prefix(kMonthName);
  if (!name.starts_with(kTempInfix)) return false;
  name.remove_prefix(kTempInfix.size());
  return platform::isCanonicalUuid(name.substr(0, kUuid));
}

// Removes what killed removals left in the folder: regular files of the
// temporary's own name, untouched for an hour by the folder's own clock
// (the time `ours`, just made, was stamped with). Links, folders and every
// other name stay as they are; nothing below the folder is looked at. Best
// effort: a leftover that cannot be removed is tried again next time.
void sweepLeftovers(StoreFolder& folder, const std::string& ours) {
  const auto now = folder.entryStatus(ours);
  if (!now) return;
  auto names = folder.entryNames();
  if (!names) return;
  for (const std::string& name : *names) {
    if (name == ours || !isRemovalTempName(name)) continue;
    const auto status = folder.entryStatus(name);
    if (!status || !status->regular) continue;
    if (now->modifiedSec - status->modifiedSec <= kLeftoverSeconds) continue;
    (void)folder.unlink(name);  // best effort, see above
  }
}

QuickNoteStoreError failed(std::string operation, platform::Error cause) {
  return {QuickNoteStoreError::Kind::failed, std::move(operation), std::move(cause)};
}

// One walk over the members: the line's nine keys are few, and looking each
// one up would scan them nine times. The first of repeated keys counts, as
// the reader's lookups have it.
std::optional<QuickNoteIndexEvent> decodeWith(json::Parser& parser, std::string_view line) {
  auto root = parser.read(line);
  if (!root) return std::nullopt;
  auto object = root->readObject();
  if (!object) return std::nullopt;
  QuickNoteIndexEvent e;
  unsigned seen = 0;
  for (std::size_t i = 0; i < object->size(); ++i) {
    const std::string_view key = object->keyAt(i);
    std::string* required = nullptr;
    std::optional<std::string>* optional = nullptr;
    unsigned bit = 0;
    if (key == "id") {
      required = &e.id, bit = 1;
    } else if (key == "ts") {
      required = &e.ts, bit = 2;
    } else if (key == "event") {
      required = &e.event, bit = 4;
    } else if (key == "mode") {
      required = &e.mode, bit = 8;
    } else if (key == "target") {
      optional = &e.target, bit = 16;
    } else if (key == "capture_id") {
      optional = &e.capture_id, bit = 32;
    } else if (key == "delivery_artifact_id") {
      optional = &e.delivery_artifact_id, bit = 64;
    } else if (key == "connector") {
      optional = &e.connector, bit = 128;
    } else if (key == "text_length") {
      bit = 256;
    } else {
      continue;
    }
    if (seen & bit) continue;
    seen |= bit;
    const json::ValueReader value = object->valueAt(i);
    if (required != nullptr) {
      auto text = value.readString();
      if (!text) return std::nullopt;
      *required = std::move(*text);
    } else if (value.isNull()) {
      continue;
    } else if (optional != nullptr) {
      auto text = value.readString();
      if (!text) return std::nullopt;
      *optional = std::move(*text);
    } else {
      auto length = value.readInt64();
      if (!length) return std::nullopt;
      e.text_length = *length;
    }
  }
  if ((seen & 15) != 15) return std::nullopt;
  return e;
}

// The journal open for reading, with its window: its last 16 MiB, from
// `start` to `size`.
struct Window {
  std::unique_ptr<platform::File> file;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// None when there is no regular journal to read.
std::optional<Window> openWindow(platform::FileSystem& fs, const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return std::nullopt;
  const std::uint64_t size = status->size;
  return Window{std::move(*file), size > kIndexWindow ? size - kIndexWindow : 0, size};
}

// Reads into `bytes` the lines of the window that begin from `cut` up to
// `next` (a run of it, or all of it), and gives the range of those that
// are whole; none when no whole line begins there. The rules are the
// ledger's (platform/FORMAT.md): a line is whole from a line feed (or the
// journal's start) to the next line feed, so the byte before `cut` is read
// too, to see whether `cut` begins a line, and the last line is read on
// past `next` to its line feed; what no line feed ends within the window
// is a torn line or a journal cut short under the reader. The run is read
// in one call straight into `bytes`, and its lines are scanned where they
// lie: the index is the larger half of a load, and a copy through blocks
// costs a second pass over all of it.
std::optional<std::pair<const char*, const char*>> readLines(const Window& window,
                                                             std::uint64_t cut, std::uint64_t next,
                                                             std::string& bytes) {
  const std::uint64_t from = cut == 0 ? 0 : cut - 1;
  auto read = window.file->readAt(from, static_cast<std::size_t>(next - from));
  if (!read) return std::nullopt;
  bytes = std::move(*read);
  std::size_t first = 0;
  if (cut != 0) {
    const std::size_t feed = bytes.find('\n');
    if (feed == std::string::npos || feed + 1 >= bytes.size()) return std::nullopt;
    first = feed + 1;
  }
  constexpr std::size_t kMore = 64 * 1024;
  for (std::uint64_t end = from + bytes.size();
       !bytes.empty() && bytes.back() != '\n' && end < window.size;) {
    auto more = window.file->readAt(
        end, static_cast<std::size_t>(std::min<std::uint64_t>(kMore, window.size - end)));
    if (!more || more->empty()) break;
    const std::size_t feed = more->find('\n');
    bytes.append(*more, 0, feed == std::string::npos ? more->size() : feed + 1);
    end += more->size();
    if (feed != std::string::npos) break;
  }
  const std::size_t last = bytes.rfind('\n');
  if (last == std::string::npos || last < first) return std::nullopt;
  return std::pair{bytes.data() + first, bytes.data() + last + 1};
}

// The whole window's lines, read into `bytes`.
std::optional<std::pair<const char*, const char*>> readWindow(platform::FileSystem& fs,
                                                              const std::string& path,
                                                              std::string& bytes) {
  const auto window = openWindow(fs, path);
  if (!window) return std::nullopt;
  return readLines(*window, window->start, window->size, bytes);
}

// Hands every readable event of the lines in [at, end), which ends in a
// line feed, to `each` in file order; the events only the full decoder
// could read are kept in `decoded`, which the views of those point into.
template <typename Each>
void scanLines(const char* at, const char* end, std::deque<QuickNoteIndexEvent>& decoded,
               Each&& each) {
  json::Parser parser;
  QuickNoteIndexEventView plain;
  while (at < end) {
    // The range ends in a line feed, so one is always found.
    const auto* feed = static_cast<const char*>(std::memchr(at, '\n', end - at));
    const std::string_view line(at, static_cast<std::size_t>(feed - at));
    at = feed + 1;
    if (line.empty()) continue;
    if (internal::scanPlainIndexLine(line, &plain)) {
      each(std::as_const(plain));
      continue;
    }
    // The parser refuses ill-formed UTF-8, so only a refused line is looked
    // at again, with its bad bytes replaced.
    std::optional<QuickNoteIndexEvent> event = decodeWith(parser, line);
    if (!event && !platform::unicode::isValidUtf8(line)) {
      event = decodeWith(parser, platform::unicode::repairedUtf8(line));
    }
    if (!event) continue;
    decoded.push_back(std::move(*event));
    each(QuickNoteIndexEventView::of(decoded.back()));
  }
}

}  // namespace

std::string QuickNoteIndexEvent::encoded() const {
  json::ObjectWriter w;
  w.setString("id", id);
  w.setString("ts", ts);
  w.setString("event", event);
  w.setString("mode", mode);
  w.setOptionalString("target", target);
  w.setOptionalInt("text_length", text_length);
  w.setOptionalString("capture_id", capture_id);
  w.setOptionalString("delivery_artifact_id", delivery_artifact_id);
  w.setOptionalString("connector", connector);
  // Only strings and integers: the writer cannot fail on them.
  return json::write(std::move(w).take(), json::WritePolicy::canonical()).value_or("{}");
}

QuickNoteIndexEventView QuickNoteIndexEventView::of(const QuickNoteIndexEvent& event) {
  auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  return {event.id,
          event.ts,
          event.event,
          event.mode,
          view(event.target),
          event.text_length,
          view(event.capture_id),
          view(event.delivery_artifact_id),
          view(event.connector)};
}

QuickNoteIndexEvent QuickNoteIndexEventView::owned() const {
  auto own = [](const std::optional<std::string_view>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  return {std::string(id), std::string(ts), std::string(event), std::string(mode),
          own(target),     text_length,     own(capture_id),    own(delivery_artifact_id),
          own(connector)};
}

std::string QuickNoteIndexEvent::timestamp(platform::Instant at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss time(seconds - days);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<QuickNoteIndexEvent> QuickNoteIndexEvent::decode(std::string_view line) {
  json::Parser parser;
  return decodeWith(parser, line);
}

std::string QuickNoteStoreError::description() const {
  if (kind == Kind::bulletRemovedButNotDurable) return "the removal may not survive a power loss";
  return operation + " failed: " + cause.reason();
}

std::string QuickNoteStore::defaultRootDir(const std::string& home) {
  return home + "/.local/share/klovi/quicknotes";
}

QuickNoteStore::QuickNoteStore(std::string rootDir, platform::TimeZone timeZone,
                               platform::FileSystem& fs, platform::Random& random,
                               StoreFolder::Opener folders)
    : rootDir_(std::move(rootDir)),
      timeZone_(std::move(timeZone)),
      fs_(&fs),
      random_(&random),
      folders_(std::move(folders)) {
  if (!folders_) {
    folders_ = [fs = fs_](const std::string& path) { return fs->openFolder(path); };
  }
}

std::string QuickNoteStore::indexPath() const { return rootDir_ + "/" + std::string(kIndexName); }

std::string QuickNoteStore::monthLabel(platform::Instant at, const platform::TimeZone& zone) {
  return MonthFile::dayKey(at, zone).substr(0, 7);
}

std::string QuickNoteStore::bulletLine(const std::string& text, platform::Instant at,
                                       const platform::TimeZone& zone) {
  std::string line = "- " + MonthFile::timeKey(at, zone) + " ";
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view piece(text.data() + start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) {
      if (!first) line += ' ';
      line += piece;
      first = false;
    }
    start = end + 1;
  }
  return line;
}

std::expected<void, QuickNoteStoreError> QuickNoteStore::recordEvent(
    const QuickNoteIndexEvent& event) const {
  std::lock_guard lock(mutationLock());
  if (auto made = fs_->createDirectories(rootDir_); !made) {
    return std::unexpected(failed("mkdir(" + rootDir_ + ")", made.error()));
  }
  const std::string path = indexPath();
  auto writer = platform::LedgerWriter::open(*fs_, path, 0644);
  if (!writer) return std::unexpected(failed("open(" + path + ")", writer.error()));
  if (auto appended = writer->append(event.encoded()); !appended) {
    return std::unexpected(failed("write(" + path + ")", appended.error()));
  }
  return {};
}

std::vector<QuickNoteIndexEvent> QuickNoteStore::readIndex() const {
  const QuickNoteIndexSnapshot snapshot = readIndexSnapshot();
  std::vector<QuickNoteIndexEvent> events;
  events.reserve(snapshot.events.size());
  for (const QuickNoteIndexEventView& e : snapshot.events) events.push_back(e.owned());
  return events;
}

QuickNoteIndexSnapshot QuickNoteStore::readIndexSnapshot() const {
  QuickNoteIndexSnapshot snapshot;
  const auto lines = readWindow(*fs_, indexPath(), *snapshot.bytes);
  if (!lines) return snapshot;
  // A view is large: growing the list by doubling would copy it over and
  // over into fresh pages, so it is made once at its size.
  std::size_t count = 0;
  for (const char* p = lines->first; p < lines->second; ++count) {
    p = static_cast<const char*>(std::memchr(p, '\n', lines->second - p)) + 1;
  }
  snapshot.events.reserve(count);
  scanLines(lines->first, lines->second, snapshot.decoded.emplace_back(),
            [&snapshot](const QuickNoteIndexEventView& e) { snapshot.events.push_back(e); });
  return snapshot;
}

QuickNoteIndexSnapshot QuickNoteStore::readIndexEach(const IndexEventSink& each) const {
  QuickNoteIndexSnapshot snapshot;
  const auto lines = readWindow(*fs_, indexPath(), *snapshot.bytes);
  if (lines) scanLines(lines->first, lines->second, snapshot.decoded.emplace_back(), each);
  return snapshot;
}

QuickNoteIndexSnapshot QuickNoteStore::readIndexInParts(std::size_t parts,
                                                        const IndexPartSink& each) const {
  QuickNoteIndexSnapshot snapshot;
  const auto window = openWindow(*fs_, indexPath());
  if (!window) return snapshot;
  // The window is cut into runs of at least a mebibyte (below that a
  // thread costs more than it reads and scans), each read and scanned by a
  // worker of its own.
  constexpr std::uint64_t kLeastRun = 1 << 20;
  const std::uint64_t bytes = window->size - window->start;
  parts = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(parts, bytes / kLeastRun)));
  std::vector<std::uint64_t> cuts;
  for (std::size_t part = 0; part <= parts; ++part) {
    cuts.push_back(window->start + bytes * part / parts);
  }
  snapshot.runs.resize(parts);
  snapshot.decoded.resize(parts);
  internal::forEachAtOnce(parts, parts, [&](std::size_t part) {
    snapshot.runs[part] = std::make_unique<std::string>();
    const auto lines = readLines(*window, cuts[part], cuts[part + 1], *snapshot.runs[part]);
    if (!lines) return;
    scanLines(lines->first, lines->second, snapshot.decoded[part],
              [&each, part](const QuickNoteIndexEventView& e) { each(part, e); });
  });
  return snapshot;
}

std::expected<QuickNoteAppend, QuickNoteStoreError> QuickNoteStore::append(
    const std::string& text, platform::Instant at) const {
  std::lock_guard lock(mutationLock());
  if (auto made = fs_->createDirectories(rootDir_); !made) {
    return std::unexpected(failed("mkdir(" + rootDir_ + ")", made.error()));
  }
  const std::string label = monthLabel(at, timeZone_);
  const std::string path = rootDir_ + "/" + label + ".md";
  std::string markdown;
  platform::AtomicWriteOptions options;
  QuickNoteAppend appended{path, std::nullopt};
  if (auto existing = platform::readFile(*fs_, path); existing) {
    // A person may have left a byte that is not UTF-8: refusing the file
    // would refuse every later note of the month, and rewriting the byte
    // would change their file behind their back. The note goes after it,
    // the bytes stay, and the caller is told where the first one is.
    if (const auto bad = platform::unicode::firstInvalidUtf8(*existing)) {
      appended.notice = MonthFileNotice{path, *bad};
    }
    markdown = std::move(*existing);
  } else if (existing.error().isNotFound()) {
    markdown = "# Quick notes \u2014 " + label + "\n";
    options.mode = 0644;
  } else {
    return std::unexpected(failed("read(" + path + ")", existing.error()));
  }
  if (!markdown.empty() && markdown.back() != '\n') markdown += '\n';
  const std::string day = MonthFile::dayKey(at, timeZone_);
  if (MonthFile::trailingDay(markdown) != day) markdown += "\n## " + day + "\n\n";
  markdown += bulletLine(text, at, timeZone_) + "\n";
  if (auto written = platform::writeFileAtomically(*fs_, path, markdown, options); !written) {
    return std::unexpected(failed("write(" + path + ")", written.error()));
  }
  return appended;
}

std::expected<bool, QuickNoteStoreError> QuickNoteStore::removeBullet(
    const std::string& path, const std::string& day, const std::string& time,
    const std::string& text) const {
  std::lock_guard lock(mutationLock());
  const std::string name = platform::baseName(path);
  if (!MonthFile::isMonthFileName(name)) return false;
  if (MonthFile::normalizedPath(rootDir_ + "/" + name) != MonthFile::normalizedPath(path)) {
    return false;
  }
  auto opened = folders_(rootDir_);
  if (!opened) return false;
  StoreFolder& folder = **opened;
  // The whole file, whatever its size, as append takes it: every note the
  // inbox shows can be removed. Bytes that are not UTF-8 stay as they are:
  // only the one line goes.
  auto leaf = folder.readLeaf(name, std::numeric_limits<std::size_t>::max());
  if (!leaf || leaf->bytes.size() != leaf->status.size) return false;
  const auto removed = MonthFile::removingBullet(leaf->bytes, day, time, text);
  if (!removed) return false;

  const std::string tempName = removalTempName(name, random_->uuid());
  auto temp = folder.createTemp(tempName, 0600);
  if (!temp) return std::unexpected(failed("openat(" + tempName + ")", temp.error()));
  sweepLeftovers(folder, tempName);
  // Any failure from here to the rename leaves the month file as it was and
  // takes the temporary file away.
  auto discard = [&](QuickNoteStoreError error) -> std::expected<bool, QuickNoteStoreError> {
    temp->reset();
    (void)folder.unlink(tempName);  // best effort: a hidden leftover is harmless
    return std::unexpected(std::move(error));
  };
  if (auto wrote = (*temp)->write(*removed); !wrote) {
    return discard(
        failed(wrote.error().code() == 0 ? "write(temp) wrote 0" : "write(temp)", wrote.error()));
  }
  (*temp)->copyAttributesFrom(name);
  if (auto moded = (*temp)->setMode(leaf->status.mode); !moded) {
    return discard(failed("fchmod(temp)", moded.error()));
  }
  if (auto synced = (*temp)->sync(); !synced) return discard(failed("fsync(temp)", synced.error()));
  if (auto closed = (*temp)->close(); !closed)
    return discard(failed("close(temp)", closed.error()));
  temp->reset();

  // The user's edit made meanwhile wins: nothing is replaced.
  const auto now = folder.statLeaf(name);
  if (!now || !now->sameVersion(leaf->status)) {
    (void)folder.unlink(tempName);  // best effort, as above
    return false;
  }
  if (auto renamed = folder.rename(tempName, name); !renamed) {
    (void)folder.unlink(tempName);  // best effort, as above
    return std::unexpected(failed("renameat(" + tempName + " -> " + name + ")", renamed.error()));
  }
  if (auto synced = folder.sync(); !synced) {
    return std::unexpected(QuickNoteStoreError{
        QuickNoteStoreError::Kind::bulletRemovedButNotDurable, "fsync(folder)", synced.error()});
  }
  return true;
}

}  // namespace klovi::voice
