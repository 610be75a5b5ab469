// platform::NotesStore: the Notes store that stands in for Apple Notes on
// this system. One SQLite file holds a folder tree under accounts, the notes
// (an HTML body each, its title taken from the body's first line as Notes
// does, stamps in whole seconds), the Automation consent, a log of the items
// that were shown, and a script of write outcomes that lets a test decide
// how the next writes end. FORMAT.md beside this module describes the file.
//
// A store made on first use holds one local account ("On My Computer") with
// one folder, "Notes", and a consent not yet requested. Ids have the shape of Notes' own
// ("x-coredata://<store uuid>/ICNote/p<n>") and are never reused.
//
// Every value reaches SQL only as a bound parameter. Each call is one
// transaction; a call that finds the file locked by another process waits
// for it until the deadline set with setDeadline(), then fails with `busy`.
// Writes move a note's modification stamp forward by at least one second,
// so every change is visible to a stamp comparison.
//
// Threading: one thread at a time per object; several objects (in one or
// several processes) may share one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"

struct sqlite3;

namespace klovi::platform {

class NotesStore {
 public:
  enum class Consent { granted, notYetRequested, denied };
  // How a write ends, as a test scripts it: ok (applied), timeout (not
  // applied, no answer in time), timeoutApplied (applied, no answer in
  // time), conflict, denied, notFound (not applied).
  enum class WriteStep { ok, timeout, timeoutApplied, conflict, denied, notFound };

  struct Account {
    std::string id;
    std::string name;
    friend bool operator==(const Account&, const Account&) = default;
  };
  struct Folder {
    std::string id;
    std::string name;
    std::string accountId;
    std::string containerId;  // the parent folder, or the account for a top-level folder
    bool shared = false;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct Note {
    std::string id;
    std::string title;
    std::string folderId;
    std::string folderName;
    std::string accountId;
    int64_t createdAt = 0;   // whole seconds since 1970
    int64_t modifiedAt = 0;  // whole seconds since 1970
    bool shared = false;
    std::string body;
    friend bool operator==(const Note&, const Note&) = default;
  };
  struct Shown {
    std::string kind;  // "note" or "folder"
    std::string id;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  struct Failure {
    enum class Kind {
      unopenable,  // the file cannot be opened or is not a Notes store
      busy,        // another process held the file past the deadline
      missing,     // no item has the id
      failed,      // any other SQLite failure
    };
    Kind kind;
    std::string message;
  };
  template <typename T>
  using Result = std::expected<T, Failure>;

  // KLOVI_NOTES_STORE when set and not empty; else notes-store.sqlite in
  // klovi under XDG_DATA_HOME (when absolute), else under HOME's
  // .local/share, else under the user's home folder.
  static std::string defaultPath(Environment& env);

  // Opens the store at `path`, creating the file, its missing parent
  // folders (mode 0700) and the first account and folder on first use.
  // Errors: unopenable (the file cannot be opened or created, or holds
  // something else); busy (another process held it past `deadline`).
  // `clock` stamps the notes and paces the waiting; it must outlive the
  // store.
  [[nodiscard]] static Result<std::unique_ptr<NotesStore>> open(
      const std::string& path, Clock& clock, std::chrono::steady_clock::time_point deadline);

  ~NotesStore();
  NotesStore(const NotesStore&) = delete;
  NotesStore& operator=(const NotesStore&) = delete;

  // The moment (monotonic) until which a call waits for a locked file.
  void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  std::string storeUUID() const { return storeUUID_; }

  // Reading. Lists come in creation order.
  [[nodiscard]] Result<std::vector<Account>> accounts();
  // Every folder of the account at any depth; missing for an unknown account.
  [[nodiscard]] Result<std::vector<Folder>> folders(const std::string& accountId);
  [[nodiscard]] Result<Folder> folder(const std::string& id);
  [[nodiscard]] Result<Note> note(const std::string& id);
  // Calls `visit` with each note of the folder until it answers false;
  // missing for an unknown folder.
  [[nodiscard]] Result<void> forEachNote(const std::string& folderId,
                                         const std::function<bool(Note&&)>& visit);
  [[nodiscard]] Result<Consent> consent();

  // Writing, as Notes does for a script.
  [[nodiscard]] Result<Note> createNote(const std::string& folderId, const std::string& body);
  // Replaces the body when `stillExpected` answers true for the note as it
  // is inside the same transaction; answers none (nothing written) when it
  // answers false. Missing for an unknown note.
  [[nodiscard]] Result<std::optional<Note>> setBodyIf(
      const std::string& id, const std::function<bool(const Note&)>& stillExpected,
      const std::string& body);
  // The next scripted write outcome, taken off the script; ok when the
  // script is empty.
  [[nodiscard]] Result<WriteStep> takeWriteStep();
  [[nodiscard]] Result<void> recordShown(std::string_view kind, const std::string& id);

  // What the user does in Notes.
  [[nodiscard]] Result<Account> addAccount(const std::string& name);
  // A folder under `parentId` (a folder of the account, or the account).
  [[nodiscard]] Result<Folder> addFolder(const std::string& accountId, const std::string& parentId,
                                         const std::string& name, bool shared = false);
  [[nodiscard]] Result<Note> editNote(const std::string& id, const std::string& body);
  [[nodiscard]] Result<void> deleteNote(const std::string& id);
  [[nodiscard]] Result<void> moveNote(const std::string& id, const std::string& folderId);
  // Removes the folder with every folder under it and all their notes;
  // missing for an unknown folder.
  [[nodiscard]] Result<void> deleteFolder(const std::string& id);
  [[nodiscard]] Result<void> setConsent(Consent consent);
  // The user answering the consent question, as the system asks it: a
  // consent not yet requested becomes granted; granted and denied stay.
  // Answers the consent after the question.
  [[nodiscard]] Result<Consent> askConsent();
  // Appends to the script of write outcomes.
  [[nodiscard]] Result<void> scriptWrites(const std::vector<WriteStep>& steps);
  [[nodiscard]] Result<std::vector<Shown>> shown();
  [[nodiscard]] Result<int64_t> noteCount();

  // The title Notes shows for `body`: its first line of text that is not
  // blank, trimmed; "New Note" when there is none.
  static std::string titleOf(std::string_view body);
  // "ok", "timeout", "timeout-applied", "conflict", "denied", "not-found".
  static std::string_view stepName(WriteStep step);
  static std::optional<WriteStep> parseStep(std::string_view name);

 private:
  NotesStore(sqlite3* db, Clock& clock, std::chrono::steady_clock::time_point deadline);
  class Statement;
  class Transaction;

  [[nodiscard]] Result<void> initialize();
  [[nodiscard]] Result<std::string> newId(std::string_view entity);
  [[nodiscard]] Result<int64_t> stampAfter(int64_t previous);
  Failure failure(int code, std::string_view what) const;
  static int onBusy(void* self, int attempts);

  sqlite3* db_;
  Clock& clock_;
  std::chrono::steady_clock::time_point deadline_;
  std::string storeUUID_;
};

}  // namespace klovi::platform
