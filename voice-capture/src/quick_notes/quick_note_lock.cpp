#include "klovi/voice/quick_notes/quick_note_lock.h"

#include <csignal>
#include <set>

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/armed_status_line.h"
#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kLockReadBytes = 256;

// The system's words for a failed call (its own message when it had no errno).
std::string systemText(const platform::Error& error) {
  return error.code() != 0 ? platform::errnoMessage(error.code()) : error.message();
}

bool ownedBy(const std::string& content, pid_t pid) {
  const auto owner = state_files::lockOwnerPid(content);
  return owner && *owner == pid;
}

}  // namespace

QuickNoteLock::QuickNoteLock(std::string stateDir, platform::FileSystem& fs,
                             const QuickNoteCaptureDeps& deps, pid_t self, platform::Random& random)
    : stateDir_(std::move(stateDir)),
      path_(stateDir_ + "/quicknote.lock"),
      fs_(fs),
      deps_(deps),
      self_(self),
      random_(random) {}

std::expected<void, QuickNoteCaptureError> QuickNoteLock::acquire() {
  using Kind = QuickNoteCaptureError::Kind;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto created = createWithOwnerLine();
    if (created) return {};
    if (!created.error().isAlreadyExists()) {
      return std::unexpected(
          QuickNoteCaptureError::lockUnavailable(path_, systemText(created.error())));
    }
    if (attempt == 2) return std::unexpected(QuickNoteCaptureError::of(Kind::quickNoteInProgress));

    auto content = state_files::readBounded(fs_, path_);
    if (!content) {
      if (content.error().missing()) continue;
      return std::unexpected(QuickNoteCaptureError::lockUnavailable(
          path_,
          "lock exists but could not be read: " + platform::errnoMessage(content.error().error)));
    }
    const auto owner = state_files::lockOwnerPid(*content);
    if (owner && deps_.processAlive(*owner)) {
      return std::unexpected(QuickNoteCaptureError::of(Kind::quickNoteInProgress));
    }
    // Stale. Moving it to a name of our own makes the reclaim atomic: of two
    // reclaimers only one rename finds the file.
    const std::string staged = path_ + ".stale-" + random_.uuid();
    if (!fs_.rename(path_, staged)) continue;
    auto stagedContent = state_files::readBounded(fs_, staged);
    if (!stagedContent) {
      restoreWithoutClobbering(staged);
      return std::unexpected(QuickNoteCaptureError::lockUnavailable(
          path_, "reclaimed lock could not be read; left in place"));
    }
    // A live owner may have replaced the stale lock between our read and our
    // rename: that lock is theirs, put it back.
    const auto stagedOwner = state_files::lockOwnerPid(*stagedContent);
    if (stagedOwner && deps_.processAlive(*stagedOwner)) {
      restoreWithoutClobbering(staged);
      return std::unexpected(QuickNoteCaptureError::of(Kind::quickNoteInProgress));
    }
    reapOrphanRecorders(*stagedContent);
    (void)fs_.unlink(staged);  // a leftover staging name harms no later acquire
  }
  return std::unexpected(QuickNoteCaptureError::of(Kind::quickNoteInProgress));
}

// The lock appears with its owner line already in it: the line is written
// under a name of this process's own, which is then linked to the lock's
// name (a link fails when a lock is there). A lock created empty and
// written afterwards would read as stale to a second start in between,
// and both would go on as owners.
std::expected<void, platform::Error> QuickNoteLock::createWithOwnerLine() {
  const std::string fresh = path_ + ".new-" + random_.uuid();
  {
    auto file = fs_.open(fresh, {.write = true, .create = true, .exclusive = true, .mode = 0644});
    if (!file) return std::unexpected(file.error());
    auto wrote = (*file)->write(std::to_string(self_) + "\n");
    if (!wrote) {
      (void)fs_.unlink(fresh);
      return std::unexpected(wrote.error());
    }
  }
  auto linked = fs_.link(fresh, path_);
  (void)fs_.unlink(fresh);  // the lock keeps its own name either way
  return linked;
}

void QuickNoteLock::release() {
  auto content = state_files::readBounded(fs_, path_);
  if (!content || !ownedBy(*content, self_)) return;
  const std::string staged = path_ + ".release-" + random_.uuid();
  if (!fs_.rename(path_, staged)) return;
  auto stagedContent = state_files::readBounded(fs_, staged);
  if (ownedBy(stagedContent.value_or(""), self_)) {
    (void)fs_.unlink(staged);  // release never fails; a leftover is harmless
  } else {
    // Replaced between the read and the rename: someone else's lock.
    restoreWithoutClobbering(staged);
  }
}

void QuickNoteLock::restoreWithoutClobbering(const std::string& staged) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto linked = fs_.link(staged, path_);
    if (linked) {
      (void)fs_.unlink(staged);  // the lock is back; the extra name is harmless
      return;
    }
    if (linked.error().isAlreadyExists()) return;  // a newer lock must not be overwritten
  }
}

void QuickNoteLock::reapOrphanRecorders(const std::string& lockContent) {
  std::set<pid_t> pids;
  if (auto recorder = state_files::lockRecorderPid(lockContent)) pids.insert(*recorder);
  if (auto log = state_files::readBounded(fs_, stateDir_ + "/quicknote-capture.log")) {
    if (auto ready = armed::readyPidInLog(*log)) pids.insert(*ready);
  }
  for (pid_t pid : pids) {
    if (deps_.looksLikeRecorder(pid)) deps_.sendSignal(pid, SIGKILL);
  }
}

RecorderPidRecord QuickNoteLock::recordRecorderPid(pid_t recorder) {
  using Kind = RecorderPidRecord::Kind;
  auto file = fs_.open(
      path_, {.read = true, .write = true, .append = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    if (file.error().isNotFound()) return {Kind::lockGone, ""};
    return {Kind::failed, systemText(file.error())};
  }
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return {Kind::failed, "lock is not a regular file"};
  auto bytes = (*file)->readAt(0, kLockReadBytes);
  if (!bytes) return {Kind::failed, systemText(bytes.error())};
  if (bytes->empty()) return {Kind::failed, "lock read failed"};
  if (!ownedBy(platform::unicode::repairedUtf8(*bytes), self_)) return {Kind::lockGone, ""};
  auto wrote = (*file)->write("recorder=" + std::to_string(recorder) + "\n");
  if (!wrote) return {Kind::failed, systemText(wrote.error())};
  return {Kind::recorded, ""};
}

}  // namespace klovi::voice
