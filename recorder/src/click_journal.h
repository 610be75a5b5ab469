// NotifyClickJournal: the per-user journal of the banners the recorder has
// posted ("notify-clicks.json", FORMAT.md), which lets a recorder started
// after a click find the clicked banner by elimination: a banner the user
// clicks leaves the desktop's list, so the journalled banner that is no
// longer delivered is the click. Also the pure list rules the journal's
// writers apply (adopt, prune, cap, settle, resolve).
//
// Threading: one object per thread; processes share the file under the
// lock file ".notify-clicks.lock" beside it.
#pragma once

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::recorder {

struct NotifyClickJournalEntry {
  std::string id;
  std::optional<std::string> token;
  double at = 0;
  std::optional<double> expiresAt;
  friend bool operator==(const NotifyClickJournalEntry&, const NotifyClickJournalEntry&) = default;
};

using JournalEntries = std::vector<NotifyClickJournalEntry>;
using DeliveredSet = std::optional<std::set<std::string>>;

// Which banner a cold click was.
struct NotifyColdClickResolution {
  enum class Kind { route, recordings, nothing };
  Kind kind = Kind::nothing;
  NotifyClickJournalEntry entry;  // for `route`
  friend bool operator==(const NotifyColdClickResolution&,
                         const NotifyColdClickResolution&) = default;
};

enum class NotifyClickClaim { claimed, lost, unrecorded };

namespace journal {
inline constexpr int kVersion = 1;
inline constexpr std::size_t kCap = 200;
inline constexpr double kPruneGrace = 60;

std::string encode(const JournalEntries& entries);  // empty on failure
JournalEntries decode(std::string_view bytes);      // empty when unreadable

JournalEntries adoptUnknown(JournalEntries entries, const DeliveredSet& delivered, double now);
JournalEntries prune(JournalEntries entries, const DeliveredSet& delivered, double now);
JournalEntries capped(JournalEntries entries, const DeliveredSet& delivered, double now = 0);
JournalEntries settle(JournalEntries current, const JournalEntries& resolvedFrom,
                      const DeliveredSet& delivered);
NotifyColdClickResolution resolve(const JournalEntries& entries, const DeliveredSet& delivered);
// "route", "recordings" or "nothing": never the token.
std::string kind(const NotifyColdClickResolution& resolution);
std::string describe(const NotifyColdClickResolution& resolution);
}  // namespace journal

class NotifyClickJournal {
 public:
  // The journal file `path`; its folder is made owner-only on first lock.
  // Lines of failure go to `err`. All must outlive the object.
  NotifyClickJournal(platform::FileSystem& fs, platform::Clock& clock, std::ostream& err,
                     std::string path);

  const std::string& path() const { return path_; }

  // The entries; a missing or unreadable file is empty. No lock.
  JournalEntries read();

  // Reads, transforms and writes under the lock; false when the lock stayed
  // busy, the file was too large to read whole or the write failed (the
  // file then keeps its old bytes). A written file always reads back whole:
  // the oldest entries give way when long tokens would make it too large.
  bool update(const std::function<JournalEntries(JournalEntries)>& transform);

  // Records a posted banner (adopt, upsert, prune).
  bool record(const std::string& id, const std::optional<std::string>& token,
              const DeliveredSet& delivered, double now, std::optional<double> expiresAt);
  // Whether a banner is journalled: exactly when the desktop took it.
  static bool shouldRecord(bool addSucceeded) { return addSucceeded; }
  // record() of a banner just posted with `clickToken` (none: not
  // clickable) when shouldRecord(addSucceeded); otherwise writes nothing
  // and answers false.
  bool recordPostedClick(const std::string& id, const std::optional<std::string>& clickToken,
                         bool addSucceeded, const DeliveredSet& delivered, double now,
                         std::optional<double> expiresAt);
  // Removes these banners; true at once for an empty set.
  bool forget(const std::set<std::string>& ids);
  // Claims the click that `routing` (none for the recordings verdict) stands
  // for and settles the journal against `resolvedFrom`; unrecorded, writing
  // nothing, when the file is too large to read whole.
  NotifyClickClaim claimSettle(const std::optional<NotifyClickJournalEntry>& routing,
                               const JournalEntries& resolvedFrom, const DeliveredSet& delivered);

 private:
  // Runs `body` under the lock; false without running it when the lock
  // stayed busy.
  bool withLock(const std::function<void()>& body);
  // The entries; none when the file is too large to read whole.
  std::optional<JournalEntries> readWhole();
  // readWhole(), saying so when the file is too large to be changed.
  std::optional<JournalEntries> readForChange();
  bool writeLocked(JournalEntries entries);

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  std::ostream& err_;
  std::string path_;
};

}  // namespace klovi::recorder
