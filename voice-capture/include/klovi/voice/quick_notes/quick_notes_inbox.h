// QuickNotesInbox: the model behind the inbox window: the quick notes kept
// in the application's own store, which the user reads, deletes (the bullet
// line leaves its month file and a "delete" event joins the index) or sends
// on to the destination the quick-note settings name (through the
// deliverer, which records the "promote" event).
//
// At most one delete or promote runs for one capture at a time: a registry
// shared by every inbox of the process, and a lock file per capture in the
// store's folder (".inbox-" + a digest of the capture id + ".lock", holding
// the operation's name) for inboxes in other processes. Claims never wait.
//
// Threading: any thread; operations on different captures run in parallel.
// Every call blocks on the disk; promote also for the delivery.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/quick_note_promoter.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/quick_notes_reader.h"

namespace klovi::voice {

struct QuickNotesInboxError {
  enum class Kind {
    deleteTargetAmbiguous,   // no single bullet matched, or not a month file of the store
    deleteEventNotRecorded,  // the bullet is (or may be) gone, the delete event is not
    textUnavailable,         // the row has no text
    promoteAlreadyInFlight,
    alreadyPromoted,
    deleteAlreadyInFlight,
    storeFailed,    // the store's own error, in `store`
    promoteFailed,  // the deliverer's error, in `promote`
  };
  Kind kind = Kind::storeFailed;
  std::string monthFile;  // deleteTargetAmbiguous, deleteEventNotRecorded
  std::optional<QuickNoteStoreError> store;
  std::optional<QuickNotePromoteFailure> promote;

  friend bool operator==(const QuickNotesInboxError&, const QuickNotesInboxError&) = default;
};

class QuickNotesInbox {
 public:
  enum class Operation { promote, remove };
  static std::string_view rawValue(Operation operation);  // "promote", "delete"
  static std::optional<Operation> operationNamed(std::string_view raw);

  // One setting, process environment first (when non-empty), else the
  // settings file read afresh; none when neither has it.
  using Setting = std::function<std::optional<std::string>(std::string_view key)>;

  struct Deps {
    const QuickNoteStore* store = nullptr;  // required; outlives the inbox
    QuickNotePromoter* promoter = nullptr;  // required for promote
    platform::FileSystem* fs = nullptr;     // required: the claim files
    Setting setting = {};                   // none set: every setting absent
    platform::TimeZone timeZone = platform::TimeZone::utc();
    std::function<platform::Instant()> now = {};  // default: the system clock
    std::function<std::string()> newID = {};      // default: a fresh UUID of `random`
    platform::Random* random = nullptr;           // required when newID is not given
    // The cores a load leaves to the caller's other work (a window made on
    // its main thread while its first load runs): a load shares its work
    // out over as many workers as there are cores, less these, and at
    // least one.
    unsigned sparedCores = 0;
  };

  explicit QuickNotesInbox(Deps deps);

  // The lookup of Deps::setting over `processEnv` and the settings file at
  // `configEnvPath`. `fs`, `system` and `refusals` must outlive the result.
  static Setting settingsLookup(std::string configEnvPath,
                                std::map<std::string, std::string> processEnv,
                                platform::FileSystem& fs, platform::Environment& system,
                                library::RefusalLog& refusals);

  // store.rootDir + "/quicknotes-index.jsonl".
  std::string indexPath() const;
  // Whether any index event promotes `captureID` (read afresh).
  bool isPromoted(const std::string& captureID) const;
  // Creates the store's folder with its parents. Errors: the platform's.
  [[nodiscard]] std::expected<void, platform::Error> ensureStorageDirectory() const;
  // KLOVI_NOTES_DIR, or none.
  std::optional<std::string> vaultRoot() const;
  // Every row, read afresh through the guarded month-file read (each file
  // read whole, a piece at a time).
  std::vector<QuickNoteDaySection> load() const;
  // The rows of load(), and every month file read for them that holds
  // bytes that are not UTF-8, with where its first one is (in path order):
  // its rows show those bytes as U+FFFD, and the window tells the user
  // which file to fix.
  struct Loaded {
    std::vector<QuickNoteDaySection> sections;
    std::vector<MonthFileNotice> notices;
  };
  Loaded loadWithNotices() const;
  // KLOVI_QUICKNOTE_MODE as a mode, with app replaced by daily: a note
  // promoted from the inbox always goes to a note.
  QuickNoteMode promoteMode() const;
  // Whether `path` names a regular month file directly in the store folder.
  bool isRevealableMonthFile(const std::string& path) const;

  // Sends the row's text on (promoteMode) and returns where it went.
  // Errors: textUnavailable (nothing claimed); promoteAlreadyInFlight or
  // deleteAlreadyInFlight when another operation holds the capture, here
  // or in another process; alreadyPromoted; promoteFailed with the
  // deliverer's error; storeFailed when the claim file cannot be made.
  [[nodiscard]] std::expected<QuickNotePromotion, QuickNotesInboxError> promote(
      const QuickNoteListItem& item);

  // Removes the row's bullet line from its month file, then records the
  // "delete" event. Errors: deleteAlreadyInFlight, promoteAlreadyInFlight,
  // textUnavailable, deleteTargetAmbiguous (nothing changed),
  // deleteEventNotRecorded (the line is gone or may be), storeFailed (the
  // store's other errors; the month file unchanged).
  [[nodiscard]] std::expected<void, QuickNotesInboxError> remove(const QuickNoteListItem& item);

  static bool isMonthFileName(std::string_view name);
  static std::optional<std::string> readMonthFileHardened(const std::string& path,
                                                          const std::string& rootDir);

 private:
  class Claim;
  [[nodiscard]] std::expected<Claim, QuickNotesInboxError> claim(const std::string& id,
                                                                 Operation operation);

  Deps deps_;
};

}  // namespace klovi::voice
