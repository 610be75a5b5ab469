#include "klovi/voice/quick_notes/quick_notes_inbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/settings_value.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/digest.h"
#include "klovi/voice/quick_notes/month_file.h"
#include "klovi/voice/quick_notes/quick_note_mode.h"

namespace klovi::voice {
namespace {

// The runs of a load, and so its workers at most: a full journal's runs are
// a mebibyte each at sixteen, and each step still gained from more
// workers up to there on a machine of sixteen cores.
constexpr unsigned kMostScanRuns = 16;

using Kind = QuickNotesInboxError::Kind;

QuickNotesInboxError inboxError(Kind kind, std::string monthFile = {}) {
  return {kind, std::move(monthFile), std::nullopt, std::nullopt};
}

// The captures with an operation running in this process.
std::mutex& operationLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, QuickNotesInbox::Operation>& inFlightOperations() {
  static std::map<std::string, QuickNotesInbox::Operation> operations;
  return operations;
}

Kind inFlightKind(QuickNotesInbox::Operation holder) {
  return holder == QuickNotesInbox::Operation::promote ? Kind::promoteAlreadyInFlight
                                                       : Kind::deleteAlreadyInFlight;
}

// The capture id comes from the index, which anyone may have written: it
// reaches the claim file's name only as a digest.
std::string claimFileName(const std::string& id) {
  const auto digest = platform::sha256(id);
  std::string hex;
  for (std::size_t i = 0; i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return ".inbox-" + hex + ".lock";
}

}  // namespace

// Holds one capture for one operation: the registry entry and the claim
// file's lock, both let go when the claim dies.
class QuickNotesInbox::Claim {
 public:
  Claim(std::string id, std::unique_ptr<platform::File> file)
      : id_(std::move(id)), file_(std::move(file)) {}
  Claim(Claim&& other) noexcept : id_(std::move(other.id_)), file_(std::move(other.file_)) {
    other.id_.clear();
  }
  Claim& operator=(Claim&&) = delete;
  void adopt(std::unique_ptr<platform::File> file) { file_ = std::move(file); }
  ~Claim() {
    if (id_.empty()) return;
    file_.reset();  // closing the claim file lets its lock go
    std::lock_guard lock(operationLock());
    inFlightOperations().erase(id_);
  }

 private:
  std::string id_;
  std::unique_ptr<platform::File> file_;
};

std::string_view QuickNotesInbox::rawValue(Operation operation) {
  return operation == Operation::promote ? "promote" : "delete";
}

std::optional<QuickNotesInbox::Operation> QuickNotesInbox::operationNamed(std::string_view raw) {
  if (raw == "promote") return Operation::promote;
  if (raw == "delete") return Operation::remove;
  return std::nullopt;
}

QuickNotesInbox::QuickNotesInbox(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.now) deps_.now = [] { return std::chrono::system_clock::now(); };
  if (!deps_.newID) deps_.newID = [random = deps_.random] { return random->uuid(); };
  if (!deps_.setting) deps_.setting = [](std::string_view) { return std::nullopt; };
}

QuickNotesInbox::Setting QuickNotesInbox::settingsLookup(
    std::string configEnvPath, std::map<std::string, std::string> processEnv,
    platform::FileSystem& fs, platform::Environment& system, library::RefusalLog& refusals) {
  return [configEnvPath = std::move(configEnvPath), processEnv = std::move(processEnv), &fs,
          &system, &refusals](std::string_view key) -> std::optional<std::string> {
    if (auto it = processEnv.find(std::string(key));
        it != processEnv.end() && !it->second.empty()) {
      return it->second;
    }
    return internal::settingsFileValue(key, configEnvPath, fs, system, refusals);
  };
}

std::string QuickNotesInbox::indexPath() const { return deps_.store->indexPath(); }

bool QuickNotesInbox::isPromoted(const std::string& captureID) const {
  for (const QuickNoteIndexEvent& e : deps_.store->readIndex()) {
    if (e.event == "promote" && e.capture_id == captureID) return true;
  }
  return false;
}

std::expected<void, platform::Error> QuickNotesInbox::ensureStorageDirectory() const {
  return deps_.fs->createDirectories(deps_.store->rootDir());
}

std::optional<std::string> QuickNotesInbox::vaultRoot() const {
  return deps_.setting("KLOVI_NOTES_DIR");
}

std::vector<QuickNoteDaySection> QuickNotesInbox::load() const {
  return std::move(loadWithNotices().sections);
}

QuickNotesInbox::Loaded QuickNotesInbox::loadWithNotices() const {
  const std::string root = deps_.store->rootDir();
  // The events go from the journal's scan straight into the reader; the
  // bytes they point into live until the sections are built. A large
  // journal is read and scanned in runs on several cores at once, and the
  // load's other steps are shared out as widely.
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned workers = cores > deps_.sparedCores ? cores - deps_.sparedCores : 1u;
  const std::size_t parts = std::clamp(workers, 1u, kMostScanRuns);
  QuickNoteIndexSnapshot index;
  Loaded loaded;
  std::mutex noticesLock;  // month files are read on several workers at once
  loaded.sections = QuickNotesReader::buildSectionsInParts(
      parts,
      [this, &index, parts](const QuickNotesReader::PartSink& each) {
        index = deps_.store->readIndexInParts(parts, each);
      },
      [&](const std::string& path, const QuickNotesReader::MonthFilePiece& piece) {
        const auto read = MonthFile::readInPieces(*deps_.fs, path, root, piece);
        if (read && read->firstBadByte) {
          std::lock_guard lock(noticesLock);
          loaded.notices.push_back({path, *read->firstBadByte});
        }
        return read.has_value();
      },
      deps_.timeZone);
  std::sort(loaded.notices.begin(), loaded.notices.end(),
            [](const MonthFileNotice& a, const MonthFileNotice& b) { return a.path < b.path; });
  return loaded;
}

QuickNoteMode QuickNotesInbox::promoteMode() const {
  const QuickNoteMode mode =
      quickNoteModeFromSetting(deps_.setting("KLOVI_QUICKNOTE_MODE").value_or(""));
  return mode == QuickNoteMode::app ? QuickNoteMode::daily : mode;
}

bool QuickNotesInbox::isRevealableMonthFile(const std::string& path) const {
  return MonthFile::isRevealable(path, deps_.store->rootDir());
}

bool QuickNotesInbox::isMonthFileName(std::string_view name) {
  return MonthFile::isMonthFileName(name);
}

std::optional<std::string> QuickNotesInbox::readMonthFileHardened(const std::string& path,
                                                                  const std::string& rootDir) {
  return MonthFile::readHardened(path, rootDir);
}

std::expected<QuickNotesInbox::Claim, QuickNotesInboxError> QuickNotesInbox::claim(
    const std::string& id, Operation operation) {
  {
    std::lock_guard lock(operationLock());
    auto [held, inserted] = inFlightOperations().emplace(id, operation);
    if (!inserted) return std::unexpected(inboxError(inFlightKind(held->second)));
  }
  Claim registered(id, nullptr);  // from here every way out releases the entry
  auto storeError = [](std::string operation, platform::Error cause) {
    QuickNotesInboxError error = inboxError(Kind::storeFailed);
    error.store = QuickNoteStoreError{QuickNoteStoreError::Kind::failed, std::move(operation),
                                      std::move(cause)};
    return error;
  };
  if (auto made = ensureStorageDirectory(); !made) {
    return std::unexpected(storeError("mkdir(" + deps_.store->rootDir() + ")", made.error()));
  }
  const std::string path = deps_.store->rootDir() + "/" + claimFileName(id);
  auto file = deps_.fs->open(path, {.read = true,
                                    .write = true,
                                    .create = true,
                                    .noFollow = true,
                                    .nonBlocking = true,
                                    .mode = 0600});
  if (!file) return std::unexpected(storeError("open(" + path + ")", file.error()));
  if (auto locked = (*file)->tryLock(); !locked) {
    if (!locked.error().isWouldBlock()) {
      return std::unexpected(storeError("flock(" + path + ")", locked.error()));
    }
    // The other process names its operation in the file; one caught
    // between its lock and its write counts as this same operation.
    const auto named = (*file)->readAll(16);
    std::string_view raw = named ? std::string_view(*named) : std::string_view();
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    return std::unexpected(inboxError(inFlightKind(operationNamed(raw).value_or(operation))));
  }
  // The name is only a hint for the other process: a failure to write it is
  // harmless.
  if ((*file)->truncate(0)) (void)(*file)->writeAt(0, std::string(rawValue(operation)) + "\n");
  registered.adopt(std::move(*file));
  return registered;
}

std::expected<QuickNotePromotion, QuickNotesInboxError> QuickNotesInbox::promote(
    const QuickNoteListItem& item) {
  if (!item.text || item.text->empty()) return std::unexpected(inboxError(Kind::textUnavailable));
  auto held = claim(item.id.str(), Operation::promote);
  if (!held) return std::unexpected(std::move(held).error());
  if (isPromoted(item.id.str())) return std::unexpected(inboxError(Kind::alreadyPromoted));
  auto promoted = deps_.promoter->promote(item.id.str(), item.text->str(), promoteMode());
  if (!promoted) {
    QuickNotesInboxError error = inboxError(Kind::promoteFailed);
    error.promote = std::move(promoted).error();
    return std::unexpected(std::move(error));
  }
  return std::move(*promoted);
}

std::expected<void, QuickNotesInboxError> QuickNotesInbox::remove(const QuickNoteListItem& item) {
  auto held = claim(item.id.str(), Operation::remove);
  if (!held) return std::unexpected(std::move(held).error());
  if (!item.text || item.text->empty()) return std::unexpected(inboxError(Kind::textUnavailable));
  const std::string day = MonthFile::dayKey(item.capturedAt, deps_.timeZone);
  const std::string time = MonthFile::timeKey(item.capturedAt, deps_.timeZone);
  auto removed = deps_.store->removeBullet(item.monthFile.str(), day, time, item.text->str());
  if (!removed) {
    if (removed.error().kind == QuickNoteStoreError::Kind::bulletRemovedButNotDurable) {
      return std::unexpected(inboxError(Kind::deleteEventNotRecorded, item.monthFile.str()));
    }
    QuickNotesInboxError error = inboxError(Kind::storeFailed);
    error.store = std::move(removed).error();
    return std::unexpected(std::move(error));
  }
  if (!*removed)
    return std::unexpected(inboxError(Kind::deleteTargetAmbiguous, item.monthFile.str()));
  QuickNoteIndexEvent event;
  event.id = deps_.newID();
  event.ts = QuickNoteIndexEvent::timestamp(deps_.now());
  event.event = "delete";
  event.mode = std::string(voice::rawValue(item.mode));
  event.target = item.monthFile.str();
  event.capture_id = item.id.str();
  if (!deps_.store->recordEvent(event)) {
    return std::unexpected(inboxError(Kind::deleteEventNotRecorded, item.monthFile.str()));
  }
  return {};
}

}  // namespace klovi::voice
