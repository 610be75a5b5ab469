/*
 * Finds recordings left in capture folders under a temporary root and lists them as Items, newest
 * first. scan() joins the records of the log file with those the Registry holds for this run, and
 * evidence() reduces them to one finding per folder. A folder is considered when a record speaks
 * of it or when it predates this launch; contentsOf() then looks inside, and displayReason() words
 * the result. The Registry guards its state with one mutex and notifies observers through the Qt
 * application's event loop. Files and folders are only read here.
 */
#include "klovi/app/history/kept_quick_note_audio.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <utility>

#include "klovi/app/history/quick_note_kept_audio_log.h"
#include "klovi/library/bounded_directory.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/random.h"
#include "klovi/platform/unicode.h"

namespace klovi::app::KeptQuickNoteAudio {
namespace {

constexpr std::size_t kTempFolderLimit = 100'000;
constexpr std::size_t kKeptFolderLimit = 64;
// A recording or side buffer of no more than this holds no audio: an
// .m4a container's header alone is larger.
constexpr std::uint64_t kEmptyAudioBytes = 44;
constexpr std::string_view kSideBufferPrefix = ".sb-";

// Seconds since 1970 with fractions, the scale on which creation times are compared with
// launchedAt.
double seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Leaves a lone "/" as it is, so the root doesn't turn into an empty path.
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Returns a view into the argument, which must outlive it. "/a/b/" gives "b" and "/" gives an
// empty name.
std::string_view lastComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty both for a bare name and for an entry directly under the root: "/a" gives "", not "/".
std::string_view parentOf(std::string_view path) {
  path = withoutTrailingSlashes(path);
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// Asking for a whole UUID after the prefix keeps unrelated entries of the temporary folder out of
// the scan.
bool isCaptureFolderName(std::string_view name) {
  return name.starts_with(kEntryPrefix) &&
         platform::isCanonicalUuid(name.substr(kEntryPrefix.size()), /*upperCaseOnly=*/false);
}

// What one kept folder holds; none when it cannot be read as a folder.
struct FolderContents {
  std::optional<std::string> audio;
  std::uint64_t audioSize = 0;
  double audioModified = 0;
  bool hasSideBuffer = false;
  // The newest modification time among the folder itself, its audio and the side buffers that
  // count. It dates an item that has no usable audio.
  double latest = 0;
};

// Only the one audio name derived from the folder's own name is accepted; other files are ignored.
// lstat() doesn't follow links, so a link under that name is not taken for the recording.
FolderContents contentsOf(platform::FileSystem& fs, const std::string& folder,
                          const platform::FileStatus& folderStatus) {
  FolderContents contents;
  contents.latest = seconds(folderStatus.modified);
  const std::string audioName = expectedAudioName(folder);
  for (const std::string& name : library::BoundedDirectory::names(fs, folder, kKeptFolderLimit)) {
    const std::string path = folder + "/" + name;
    auto status = fs.lstat(path);
    if (!status) continue;
    if (name.starts_with(kSideBufferPrefix)) {
      // A side buffer too small to hold audio is passed over. An entry with the prefix that is not
      // a regular file does count, and so can stop an import.
      if (status->isRegular() && status->size <= kEmptyAudioBytes) continue;
      contents.hasSideBuffer = true;
      contents.latest = std::max(contents.latest, seconds(status->modified));
    } else if (name == audioName && status->isRegular()) {
      contents.audio = path;
      contents.audioSize = status->size;
      contents.audioModified = seconds(status->modified);
      contents.latest = std::max(contents.latest, contents.audioModified);
    }
  }
  return contents;
}

// Without a record, a folder may belong to a recording still in progress, so it must predate this
// launch. If either time is unknown the answer is no, and the folder stays unlisted.
bool isOrphanOfAnEarlierRun(const std::string& name, const platform::FileStatus& status,
                            std::optional<double> launchedAt,
                            const std::set<std::string>& createdThisRun) {
  if (createdThisRun.contains(name)) return false;
  if (!status.created || !launchedAt) return false;
  const double born = seconds(*status.created);
  // A creation time below one second after 1970 is taken as unknown. With a launch at 1000, a
  // folder born at 999.5 qualifies and one born at 1000 does not.
  return born >= 1 && born < *launchedAt;
}

}  // namespace

// The first usable setting wins: TMPDIR, then XDG_STATE_HOME, then the home folder. An empty
// variable counts as unset.
std::string captureRoot(platform::Environment& system) {
  const std::string named(withoutTrailingSlashes(system.get("TMPDIR").value_or("")));
  if (!named.empty()) return named;
  const std::string state(withoutTrailingSlashes(system.get("XDG_STATE_HOME").value_or("")));
  // A relative XDG_STATE_HOME is ignored, since it would depend on the working directory.
  if (state.starts_with('/')) return state + "/klovi/tmp";
  std::string home(
      withoutTrailingSlashes(library::EnvFileReader::defaultHome(system.variables(), system)));
  // Avoids a doubled slash at the front of the path when home is the root.
  if (home == "/") home.clear();
  return home + "/.local/state/klovi/tmp";
}

// Stores the record, then has the observers called later on the application's thread. They are
// copied under the lock and run without it, so a callback may use the registry again without
// deadlock. With no application object the record is kept and nobody is told.
void Registry::note(const std::string& path, const std::string& reason) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    records_.push_back(Record{path, reason});
    if (records_.size() > kMaxEntries) {
      // Drops from the front, so the newest kMaxEntries records remain.
      records_.erase(records_.begin(),
                     records_.begin() + static_cast<std::ptrdiff_t>(records_.size() - kMaxEntries));
    }
    for (const auto& [token, callback] : observers_) callbacks.push_back(callback);
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (callbacks.empty() || app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [callbacks = std::move(callbacks)] {
        for (const auto& callback : callbacks) callback();
      },
      Qt::QueuedConnection);
}

// The set answers lookups and the vector remembers the order of arrival. Both must hold the same
// names, so the oldest leaves both together. A repeated name changes nothing and keeps its
// original place.
void Registry::noteCreated(const std::string& path) {
  std::string name(lastComponent(path));
  std::lock_guard lock(mu_);
  if (!createdSet_.insert(name).second) return;
  created_.push_back(std::move(name));
  if (created_.size() > kMaxEntries) {
    createdSet_.erase(created_.front());
    created_.erase(created_.begin());
  }
}

std::vector<Record> Registry::snapshot() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::set<std::string> Registry::createdNames() const {
  std::lock_guard lock(mu_);
  return createdSet_;
}

// The token is the only means of removing the callback again, so the caller has to keep it.
QUuid Registry::addObserver(std::function<void()> callback) {
  const QUuid token = QUuid::createUuid();
  std::lock_guard lock(mu_);
  observers_.emplace(token, std::move(callback));
  return token;
}

// An unknown token does nothing. A call that note() has already queued holds its own copy of the
// callback and can still arrive after this returns.
void Registry::removeObserver(const QUuid& token) {
  std::lock_guard lock(mu_);
  observers_.erase(token);
}

std::vector<Item> scan(platform::FileSystem& fs, const std::string& stateDir,
                       const std::string& tempRoot, const Registry& registry,
                       std::optional<double> launchedAt) {
  std::vector<Record> records = parseLog(readLogLines(
      fs, stateDir + "/" + std::string(kLogFileName), static_cast<long long>(kMaxLogBytes)));
  // This run's records go after those of the log because evidence() lets the later one win.
  // snapshot() is a copy, so moving from it leaves the registry intact.
  for (Record& record : registry.snapshot()) records.push_back(std::move(record));
  return scan(fs, tempRoot, records, launchedAt, registry.createdNames());
}

std::vector<Item> scan(platform::FileSystem& fs, const std::string& tempRoot,
                       const std::vector<Record>& records, std::optional<double> launchedAt,
                       const std::set<std::string>& createdThisRun) {
  const std::map<std::string, Evidence> reports = evidence(records);
  const std::uint32_t me = ::geteuid();
  std::vector<Item> items;
  for (const std::string& name : library::BoundedDirectory::names(fs, tempRoot, kTempFolderLimit)) {
    if (!isCaptureFolderName(name)) continue;
    const std::string folder = tempRoot + "/" + name;
    auto status = fs.lstat(folder);
    // The temporary root may be shared between users, so other people's folders are skipped, as
    // are links, which lstat() doesn't report as directories.
    if (!status || !status->isDirectory() || status->owner != me) continue;

    const auto report = reports.find(name);
    const bool hasEvidence = report != reports.end();
    // A record is enough by itself, even for a folder made during this run; the age test applies
    // only where there is none.
    if (!hasEvidence && !isOrphanOfAnEarlierRun(name, *status, launchedAt, createdThisRun)) {
      continue;
    }

    const FolderContents contents = contentsOf(fs, folder, *status);
    bool importable = false;
    double recordedAt = 0;
    if (contents.audio && contents.audioSize > kEmptyAudioBytes) {
      // With a record, the audio can be imported only if the record named the file and not just
      // its folder. Without one, a remaining side buffer rules the import out.
      importable = hasEvidence ? report->second.namesFile : !contents.hasSideBuffer;
      recordedAt = contents.audioModified;
    } else if (contents.hasSideBuffer) {
      recordedAt = contents.latest;
    } else {
      // Neither audio nor a side buffer that counts: there is nothing to offer, even if a record
      // names the folder.
      continue;
    }
    const std::optional<std::string> reason =
        hasEvidence ? std::optional<std::string>(report->second.reason) : std::nullopt;
    // The audio path is passed on only for an importable item; otherwise the item carries just its
    // folder.
    items.emplace_back(folder, importable ? contents.audio : std::nullopt, recordedAt,
                       displayReason(reason, importable), folderID(*status));
  }
  // Equal times are ordered by path, so the result doesn't depend on the order of the directory
  // listing. Sorting has to come before the cut to kMaxItems, which then drops the oldest.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.recordedAt != b.recordedAt) return a.recordedAt > b.recordedAt;
    return a.directory > b.directory;
  });
  if (items.size() > kMaxItems) items.erase(items.begin() + kMaxItems, items.end());
  return items;
}

std::vector<std::string> readLogLines(platform::FileSystem& fs, const std::string& path,
                                      long long maxBytes) {
  // Opening without blocking keeps a named pipe at this path from hanging the call. The type is
  // then checked on the open file, so the file tested is the one read.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return {};
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return {};
  const std::uint64_t cap = maxBytes < 0 ? 0 : static_cast<std::uint64_t>(maxBytes);
  const bool cut = status->size > cap;
  // Reads one byte more than the cap, to learn whether the tail begins at a line start. With size
  // 100 and cap 10 it reads 11 bytes from 89; if byte 89 is a newline, all of the last 10 are
  // kept.
  const std::uint64_t offset = cut ? status->size - (cap + 1) : 0;
  const std::uint64_t length = cut ? cap + 1 : status->size;
  auto bytes = (*file)->readAt(offset, static_cast<std::size_t>(length));
  if (!bytes) return {};
  std::string_view window = *bytes;
  if (cut) {
    // Drops the line that the cut went through. If the window holds no newline at all, it has no
    // complete line start and nothing is returned.
    const auto newline = window.find('\n');
    if (newline == std::string_view::npos) return {};
    window.remove_prefix(newline + 1);
  }
  const std::string text = platform::unicode::repairedUtf8(window);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line is a first field that is ignored, a tab, the path, a tab and the reason. Lines with fewer
// than two tabs or an empty path are skipped. Further tabs stay in the reason, which may also be
// empty.
std::vector<Record> parseLog(const std::vector<std::string>& lines) {
  std::vector<Record> records;
  for (const std::string& line : lines) {
    const auto firstTab = line.find('\t');
    if (firstTab == std::string::npos) continue;
    const auto secondTab = line.find('\t', firstTab + 1);
    if (secondTab == std::string::npos || secondTab == firstTab + 1) continue;
    records.push_back(
        Record{line.substr(firstTab + 1, secondTab - firstTab - 1), line.substr(secondTab + 1)});
  }
  return records;
}

// Later records replace earlier ones for the same folder, including whether the file was named. A
// path to the folder itself gives false, a path to an entry directly inside gives true, and deeper
// paths are ignored.
std::map<std::string, Evidence> evidence(const std::vector<Record>& records) {
  std::map<std::string, Evidence> byFolder;
  for (const Record& record : records) {
    const std::string_view name = lastComponent(record.path);
    if (name.starts_with(kEntryPrefix)) {
      byFolder[std::string(name)] = Evidence{false, record.reason};
      continue;
    }
    const std::string_view parent = lastComponent(parentOf(record.path));
    if (parent.starts_with(kEntryPrefix)) {
      byFolder[std::string(parent)] = Evidence{true, record.reason};
    }
  }
  return byFolder;
}

// An item that can't be imported gets the folder sentence whatever was recorded. The recorded text
// itself is never shown, only matched to a fixed sentence.
std::string displayReason(const std::optional<std::string>& reason, bool importable) {
  if (!importable) return std::string(kFolderReason);
  if (!reason) return std::string(kGenericReason);
  std::string plain;
  for (char32_t scalar : platform::unicode::scalars(*reason)) {
    // Turns the curly apostrophe into a straight one, so that both spellings of "couldn't" match
    // below.
    platform::unicode::appendUtf8(plain, scalar == U'\u2019' ? U'\'' : scalar);
  }
  const std::string normalised = platform::unicode::lowercase(plain);
  if (normalised.find("couldn't be transcribed") != std::string::npos) {
    return "Klovi couldn't transcribe it.";
  }
  if (normalised.find("couldn't be saved") != std::string::npos) {
    return "Klovi couldn't save it as a note.";
  }
  if (normalised.starts_with("nothing heard")) return "Klovi didn't hear any words in it.";
  if (normalised.starts_with("quit while")) return "Klovi quit before the note was finished.";
  return std::string(kGenericReason);
}

// A folder name without the prefix is used whole in place of the UUID.
std::string expectedAudioName(std::string_view folder) {
  const std::string_view name = lastComponent(folder);
  const std::string_view uuid =
      name.starts_with(kEntryPrefix) ? name.substr(kEntryPrefix.size()) : name;
  return internal::quickNoteRecordingName(uuid);
}

// Device and inode together identify the folder itself, not whatever may later stand at the same
// path.
FolderID folderID(const platform::FileStatus& status) {
  return FolderID{status.device, status.inode};
}

// A start time of 0 or less counts as unknown, which makes isOrphanOfAnEarlierRun() refuse folders
// that have no record.
std::optional<double> launchTime(platform::ProcessTable& table, pid_t pid) {
  const std::optional<double> started = table.startedAt(pid);
  if (!started || *started <= 0) return std::nullopt;
  return started;
}

std::optional<double> processLaunchedAt() {
  // Looked up once, on the first call, and initialised safely across threads. A failed lookup is
  // kept as well and not tried again.
  static const std::optional<double> launchedAt =
      launchTime(platform::ProcessTable::system(), ::getpid());
  return launchedAt;
}

}  // namespace klovi::app::KeptQuickNoteAudio
