/*
 * Keeps notes, folders and accounts in one SQLite file, along with a consent answer, a log of
 * shown items and a queue of scripted write outcomes. open() creates the file, connects, installs
 * the busy handler and seeds a new store. A typical operation then opens one Transaction, runs its
 * Statements inside it and turns SQLite codes into a Failure through failure(). Writers must reach
 * commit(), since leaving early rolls their work back; readers leave that way on purpose.
 * Transactions do not nest, so a callback run inside one must not call back into the same store.
 */
#include "klovi/platform/notes_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "klovi/platform/unicode.h"

namespace klovi::platform {
namespace {

constexpr std::string_view kLocalAccount = "On My Computer";
constexpr std::string_view kFirstFolder = "Notes";
constexpr std::string_view kUntitled = "New Note";
// Sleep between two tries at a lock. onBusy() checks the deadline before sleeping, so a wait can
// overrun it by about this much.
constexpr auto kBusyPause = std::chrono::milliseconds(2);

// Runs on each open, so it must be harmless on a store with data. IF NOT EXISTS skips a table
// already there, so a column added here would not reach older files. seq follows insertion and
// gives the listings their order. No foreign keys link the tables; the methods check and clean up
// themselves.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS folders(seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, account_id TEXT NOT NULL,
  container_id TEXT NOT NULL, shared INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS notes(seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE, folder_id TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL,
  created_at INTEGER NOT NULL, modified_at INTEGER NOT NULL, shared INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS notes_by_folder ON notes(folder_id, seq);
CREATE TABLE IF NOT EXISTS shown(seq INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL, item_id TEXT NOT NULL, shown_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS write_script(seq INTEGER PRIMARY KEY AUTOINCREMENT, step TEXT NOT NULL);
)sql";

// Words kept in write_script, read both ways by stepName() and parseStep(). After a rename, steps
// queued under the old word would be taken as ok.
constexpr std::pair<std::string_view, NotesStore::WriteStep> kSteps[] = {
    {"ok", NotesStore::WriteStep::ok},
    {"timeout", NotesStore::WriteStep::timeout},
    {"timeout-applied", NotesStore::WriteStep::timeoutApplied},
    {"conflict", NotesStore::WriteStep::conflict},
    {"denied", NotesStore::WriteStep::denied},
    {"not-found", NotesStore::WriteStep::notFound}};

// Words stored in meta. Renaming "granted" would make consents already on disk read as
// notYetRequested.
constexpr std::pair<std::string_view, NotesStore::Consent> kConsents[] = {
    {"granted", NotesStore::Consent::granted},
    {"not-yet-requested", NotesStore::Consent::notYetRequested},
    {"denied", NotesStore::Consent::denied}};

std::string_view consentWord(NotesStore::Consent consent) {
  for (const auto& [name, value] : kConsents) {
    if (value == consent) return name;
  }
  return {};
}

// An unknown word reads as never asked: the user has not decided anything
// this system knows of.
NotesStore::Consent consentFrom(std::string_view word) {
  for (const auto& [name, value] : kConsents) {
    if (word == name) return value;
  }
  return NotesStore::Consent::notYetRequested;
}

// Works from the outermost folder in, because mkdir makes one level at a time. Starting at index 1
// skips the root slash, and the last component is left alone: "/a/b/n.sqlite" makes "/a", then
// "/a/b".
void makeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // An existing folder fails with EEXIST; any other failure shows when
    // the file itself cannot be opened.
    (void)::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

bool isBlock(std::string_view tag) {
  static constexpr std::string_view kBlocks[] = {"div", "p",  "br", "h1",   "h2",         "h3",
                                                 "h4",  "h5", "h6", "li",   "blockquote", "pre",
                                                 "tr",  "ul", "ol", "table"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

// Takes the text between '&' and ';'. What it cannot decode is put back as written, so "&foo;"
// stays "&foo;".
void appendEntity(std::string& out, std::string_view entity) {
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", U' '}};
  for (const auto& [name, scalar] : kNamed) {
    if (entity == name) return unicode::appendUtf8(out, scalar);
  }
  if (entity.size() > 1 && entity[0] == '#') {
    // For "#x41" the digits are "41", and base 16 gives 65, the letter A; "#65" gives the same in
    // base 10.
    const bool hex = entity[1] == 'x' || entity[1] == 'X';
    const std::string digits(entity.substr(hex ? 2 : 1));
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // The whole text must be digits, so "#12z" is refused. Surrogates and values above 0x10FFFF
    // are not Unicode scalars, and zero would put a NUL in the title. On overflow strtoul returns
    // ULONG_MAX, which the upper bound refuses too.
    if (!digits.empty() && end != nullptr && *end == '\0' && value > 0 && value <= 0x10FFFF &&
        (value < 0xD800 || value > 0xDFFF)) {
      return unicode::appendUtf8(out, static_cast<char32_t>(value));
    }
  }
  out += '&';
  out += entity;
  out += ';';
}

}  // namespace

// One prepared statement; values are bound, never spliced into the text.
class NotesStore::Statement {
 public:
  // A failed prepare is kept in code_ and leaves stmt_ null; step() then returns that code, so
  // callers have one place to check.
  Statement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  // Finalizing a null statement does nothing. Methods declare their Transaction before their
  // Statements, so these are finalized before its ROLLBACK.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int prepared() const { return code_; }
  Statement& text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as titleOf()'s
    // result may be passed.
    sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  Statement& integer(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or the failure.
  int step() { return stmt_ == nullptr ? code_ : sqlite3_step(stmt_); }
  std::string column(int index) const {
    // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8 form.
    // SQL NULL becomes an empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return bytes == nullptr
               ? std::string()
               : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
  }
  int64_t columnInt(int index) const { return sqlite3_column_int64(stmt_, index); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

// BEGIN IMMEDIATE for writers, BEGIN for readers; rolled back unless
// committed.
class NotesStore::Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at once. A method that reads and then writes can rely on
  // what it read, and the wait for other writers happens here, through onBusy().
  Transaction(NotesStore& store, bool writes) : store_(store) {
    code_ =
        sqlite3_exec(store.db_, writes ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    open_ = code_ == SQLITE_OK;
  }
  // Covers the early returns. For readers it just ends the snapshot; after a failed BEGIN there is
  // nothing to end.
  ~Transaction() {
    if (open_) (void)sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  int began() const { return code_; }
  int commit() {
    const int code = sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr);
    // On failure open_ stays true, so the destructor rolls back what a busy COMMIT left open.
    if (code == SQLITE_OK) open_ = false;
    return code;
  }

 private:
  NotesStore& store_;
  int code_;
  bool open_ = false;
};

// KLOVI_NOTES_STORE wins and is used as given. A relative XDG_DATA_HOME is skipped, as the XDG
// rules ask. With just HOME=/home/u set, the result is
// /home/u/.local/share/klovi/notes-store.sqlite.
std::string NotesStore::defaultPath(Environment& env) {
  if (auto given = env.get("KLOVI_NOTES_STORE"); given && !given->empty()) return *given;
  constexpr std::string_view kTail = "/klovi/notes-store.sqlite";
  if (auto data = env.get("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
    return *data + std::string(kTail);
  }
  std::string home;
  if (auto set = env.get("HOME"); set && !set->empty()) {
    home = *set;
  } else if (auto user = env.homeDirectory()) {
    home = *user;
  }
  return home + "/.local/share" + std::string(kTail);
}

// Takes over db, which the destructor closes. deadline is one fixed moment for the store's whole
// life, not an allowance per call.
NotesStore::NotesStore(sqlite3* db, Clock& clock, std::chrono::steady_clock::time_point deadline)
    : db_(db), clock_(clock), deadline_(deadline) {}

NotesStore::~NotesStore() { sqlite3_close_v2(db_); }

// A lock that outlasts the deadline during seeding is reported as busy; other trouble in opening
// or seeding becomes unopenable.
NotesStore::Result<std::unique_ptr<NotesStore>> NotesStore::open(
    const std::string& path, Clock& clock, std::chrono::steady_clock::time_point deadline) {
  makeParents(path);
  // The notes are the user's own: a new store is readable by its owner
  // alone (SQLite's journals take the file's mode).
  if (const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      fd >= 0) {
    (void)::close(fd);
  }
  sqlite3* db = nullptr;
  // SQLITE_OPEN_EXRESCODE makes calls return extended codes, which is why failure() masks them.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                    SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // It is null when SQLite could not allocate it.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    sqlite3_close_v2(db);
    return std::unexpected(Failure{Failure::Kind::unopenable, path + ": " + message});
  }
  std::unique_ptr<NotesStore> store(new NotesStore(db, clock, deadline));
  // The raw pointer stays valid because the store lives on the heap and closes db as it goes. The
  // handler must be in place before initialize(), whose BEGIN IMMEDIATE may meet another process
  // seeding the same file.
  sqlite3_busy_handler(db, &NotesStore::onBusy, store.get());
  if (auto made = store->initialize(); !made) {
    if (made.error().kind != Failure::Kind::busy) made.error().kind = Failure::Kind::unopenable;
    made.error().message = path + ": " + made.error().message;
    return std::unexpected(std::move(made).error());
  }
  return store;
}

// SQLite calls this when a lock is held elsewhere: 1 means try again, 0 makes the blocked call
// return SQLITE_BUSY. Once the deadline has passed, a call that meets a lock fails without
// waiting.
int NotesStore::onBusy(void* self, int) {
  auto* store = static_cast<NotesStore*>(self);
  if (store->clock_.monotonicNow() >= store->deadline_) return 0;
  store->clock_.sleepFor(kBusyPause);
  return 1;
}

// Must run before another SQLite call on db_, since sqlite3_errmsg() describes the latest one. In
// a return statement the message is copied before Statements and Transaction are destroyed.
NotesStore::Failure NotesStore::failure(int code, std::string_view what) const {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5,
  // SQLITE_BUSY.
  const int primary = code & 0xff;
  const Failure::Kind kind = primary == SQLITE_BUSY || primary == SQLITE_LOCKED
                                 ? Failure::Kind::busy
                                 : Failure::Kind::failed;
  return Failure{kind, std::string(what) + ": " + sqlite3_errmsg(db_)};
}

// Schema and first rows share one write transaction, so a failure leaves no half-seeded store. A
// second process opening the same new file waits, then finds the store_uuid row, the sign that
// seeding is done.
NotesStore::Result<void> NotesStore::initialize() {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  if (int code = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr); code != SQLITE_OK) {
    return std::unexpected(failure(code, "schema"));
  }
  {
    Statement get(db_, "SELECT value FROM meta WHERE key = 'store_uuid'");
    if (get.step() == SQLITE_ROW) {
      // Needed on this path too, because newId() builds ids from it. The commit below keeps tables
      // the schema may have added to an older file.
      storeUUID_ = get.column(0);
      if (int code = tx.commit(); code != SQLITE_OK)
        return std::unexpected(failure(code, "commit"));
      return {};
    }
  }
  {
    // Blobs of 4, 2, 2, 2 and 6 bytes give 8, 4, 4, 4 and 12 hex digits, the usual UUID layout.
    Statement make(db_,
                   "SELECT upper(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-' || "
                   "hex(randomblob(2)) || '-' || hex(randomblob(2)) || '-' || hex(randomblob(6)))");
    if (make.step() != SQLITE_ROW) return std::unexpected(failure(SQLITE_ERROR, "uuid"));
    storeUUID_ = make.column(0);
  }
  // These rows must exist before the newId() calls below, which read and raise next_object.
  Statement put(db_,
                "INSERT INTO meta(key, value) VALUES ('store_uuid', ?1), ('consent', ?2), "
                "('next_object', '1')");
  // Like the real permission, a new store has never asked the user; files
  // made before that rule keep the "granted" they hold.
  if (int code = put.text(1, storeUUID_).text(2, consentWord(Consent::notYetRequested)).step();
      code != SQLITE_DONE) {
    return std::unexpected(failure(code, "meta"));
  }
  // The counter is shared between kinds: in a new store the account gets number 1, the folder 2,
  // and the next object 3.
  auto account = newId("ICAccount");
  if (!account) return std::unexpected(account.error());
  Statement addAccount(db_, "INSERT INTO accounts(id, name) VALUES (?1, ?2)");
  if (int code = addAccount.text(1, *account).text(2, kLocalAccount).step(); code != SQLITE_DONE) {
    return std::unexpected(failure(code, "account"));
  }
  auto folder = newId("ICFolder");
  if (!folder) return std::unexpected(folder.error());
  // ?3 fills both account_id and container_id, as a top folder's container is its account.
  Statement addFolder(db_,
                      "INSERT INTO folders(id, name, account_id, container_id) "
                      "VALUES (?1, ?2, ?3, ?3)");
  if (int code = addFolder.text(1, *folder).text(2, kFirstFolder).text(3, *account).step();
      code != SQLITE_DONE) {
    return std::unexpected(failure(code, "folder"));
  }
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return {};
}

// Inside a write transaction: the next object number, never handed out
// again, whatever is deleted later.
NotesStore::Result<std::string> NotesStore::newId(std::string_view entity) {
  // RETURNING sees the raised value, so 1 is taken off again: with 7 stored, the row becomes 8 and
  // the id ends in /p7.
  Statement next(db_,
                 "UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'next_object' "
                 "RETURNING CAST(value AS INTEGER) - 1");
  const int code = next.step();
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "id"));
  return "x-coredata://" + storeUUID_ + "/" + std::string(entity) + "/p" +
         std::to_string(next.columnInt(0));
}

// Keeps modified_at strictly rising, so a second write within the same second, or after the clock
// was set back, still shows as a change. With previous 100, a clock at 100 gives 101 and one at
// 250 gives 250.
NotesStore::Result<int64_t> NotesStore::stampAfter(int64_t previous) {
  return std::max(unixSeconds(clock_.now()), previous + 1);
}

namespace {

// noteFrom() reads these columns by number, so change both together. LEFT JOIN keeps a note whose
// folder row does not exist, with an empty folder name and account. The trailing space lets
// callers append a WHERE clause.
constexpr const char* kNoteColumns =
    "SELECT n.id, n.title, n.folder_id, f.name, f.account_id, n.created_at, n.modified_at, "
    "n.shared, n.body FROM notes n LEFT JOIN folders f ON f.id = n.folder_id ";

}  // namespace

NotesStore::Result<std::vector<NotesStore::Account>> NotesStore::accounts() {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement list(db_, "SELECT id, name FROM accounts ORDER BY seq");
  std::vector<Account> out;
  int code;
  while ((code = list.step()) == SQLITE_ROW) out.push_back({list.column(0), list.column(1)});
  // The loop also ends on an error; the rows gathered so far are then dropped rather than passed
  // off as the full list.
  if (code != SQLITE_DONE) return std::unexpected(failure(code, "accounts"));
  return out;
}

NotesStore::Result<std::vector<NotesStore::Folder>> NotesStore::folders(
    const std::string& accountId) {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  // Tells an unknown account, reported as missing, from one without folders, which gives an empty
  // list.
  Statement known(db_, "SELECT 1 FROM accounts WHERE id = ?1");
  int code = known.text(1, accountId).step();
  if (code == SQLITE_DONE) return std::unexpected(Failure{Failure::Kind::missing, accountId});
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "account"));
  // Matching account_id brings nested folders into the same flat list; container_id says where
  // each one belongs.
  Statement list(db_,
                 "SELECT id, name, account_id, container_id, shared FROM folders "
                 "WHERE account_id = ?1 ORDER BY seq");
  list.text(1, accountId);
  std::vector<Folder> out;
  while ((code = list.step()) == SQLITE_ROW) {
    out.push_back(
        {list.column(0), list.column(1), list.column(2), list.column(3), list.columnInt(4) != 0});
  }
  if (code != SQLITE_DONE) return std::unexpected(failure(code, "folders"));
  return out;
}

NotesStore::Result<NotesStore::Folder> NotesStore::folder(const std::string& id) {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement get(db_,
                "SELECT id, name, account_id, container_id, shared FROM folders WHERE id = ?1");
  const int code = get.text(1, id).step();
  if (code == SQLITE_DONE) return std::unexpected(Failure{Failure::Kind::missing, id});
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "folder"));
  return Folder{get.column(0), get.column(1), get.column(2), get.column(3), get.columnInt(4) != 0};
}

namespace {

template <typename S>
NotesStore::Note noteFrom(const S& row) {
  return {row.column(0),    row.column(1),    row.column(2),         row.column(3), row.column(4),
          row.columnInt(5), row.columnInt(6), row.columnInt(7) != 0, row.column(8)};
}

}  // namespace

NotesStore::Result<NotesStore::Note> NotesStore::note(const std::string& id) {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement get(db_, (std::string(kNoteColumns) + "WHERE n.id = ?1").c_str());
  const int code = get.text(1, id).step();
  if (code == SQLITE_DONE) return std::unexpected(Failure{Failure::Kind::missing, id});
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "note"));
  return noteFrom(get);
}

// Hands notes over one at a time, in creation order, without loading the whole folder. Returning
// false from visit stops early and still counts as success. visit runs inside the read
// transaction, and SQLite refuses a BEGIN there, so it must not use this store. If a later row
// fails, visit has already had the earlier notes.
NotesStore::Result<void> NotesStore::forEachNote(const std::string& folderId,
                                                 const std::function<bool(Note&&)>& visit) {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement known(db_, "SELECT 1 FROM folders WHERE id = ?1");
  int code = known.text(1, folderId).step();
  if (code == SQLITE_DONE) return std::unexpected(Failure{Failure::Kind::missing, folderId});
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "folder"));
  Statement list(db_,
                 (std::string(kNoteColumns) + "WHERE n.folder_id = ?1 ORDER BY n.seq").c_str());
  list.text(1, folderId);
  while ((code = list.step()) == SQLITE_ROW) {
    if (!visit(noteFrom(list))) return {};
  }
  if (code != SQLITE_DONE) return std::unexpected(failure(code, "notes"));
  return {};
}

NotesStore::Result<NotesStore::Consent> NotesStore::consent() {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement get(db_, "SELECT value FROM meta WHERE key = 'consent'");
  const int code = get.step();
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "consent"));
  return consentFrom(get.column(0));
}

NotesStore::Result<NotesStore::Note> NotesStore::createNote(const std::string& folderId,
                                                            const std::string& body) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  // Checks that the folder exists and supplies the new note's shared flag. It must stay on its row
  // until columnInt(0) is read below.
  Statement known(db_, "SELECT shared FROM folders WHERE id = ?1");
  int code = known.text(1, folderId).step();
  if (code == SQLITE_DONE) return std::unexpected(Failure{Failure::Kind::missing, folderId});
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "folder"));
  auto id = newId("ICNote");
  if (!id) return std::unexpected(id.error());
  const int64_t now = unixSeconds(clock_.now());
  Statement add(db_,
                "INSERT INTO notes(id, folder_id, title, body, created_at, modified_at, shared) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)");
  add.text(1, *id).text(2, folderId).text(3, titleOf(body)).text(4, body).integer(5, now);
  add.integer(6, known.columnInt(0));
  if ((code = add.step()) != SQLITE_DONE) return std::unexpected(failure(code, "create"));
  // Read back through the joined query, so the result also carries the folder's name and account.
  Statement get(db_, (std::string(kNoteColumns) + "WHERE n.id = ?1").c_str());
  if ((code = get.text(1, *id).step()) != SQLITE_ROW) {
    return std::unexpected(failure(code, "read back"));
  }
  Note made = noteFrom(get);
  if ((code = tx.commit()) != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return made;
}

// Compares and writes under one write lock, so the note judged by stillExpected is the one
// replaced. An empty optional means stillExpected refused and nothing was written; a note that
// does not exist is a failure instead. stillExpected runs inside the transaction and must not use
// this store.
NotesStore::Result<std::optional<NotesStore::Note>> NotesStore::setBodyIf(
    const std::string& id, const std::function<bool(const Note&)>& stillExpected,
    const std::string& body) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  const std::string select = std::string(kNoteColumns) + "WHERE n.id = ?1";
  Statement get(db_, select.c_str());
  int code = get.text(1, id).step();
  if (code == SQLITE_DONE) return std::unexpected(Failure{Failure::Kind::missing, id});
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "note"));
  const Note live = noteFrom(get);
  if (!stillExpected(live)) return std::optional<Note>();
  auto stamp = stampAfter(live.modifiedAt);
  if (!stamp) return std::unexpected(stamp.error());
  // The title is derived from the body, so the two are written together.
  Statement put(db_, "UPDATE notes SET body = ?2, title = ?3, modified_at = ?4 WHERE id = ?1");
  put.text(1, id).text(2, body).text(3, titleOf(body)).integer(4, *stamp);
  if ((code = put.step()) != SQLITE_DONE) return std::unexpected(failure(code, "write"));
  // A fresh statement, because get still stands on the row as it was before the update.
  Statement again(db_, select.c_str());
  if ((code = again.text(1, id).step()) != SQLITE_ROW) {
    return std::unexpected(failure(code, "read back"));
  }
  Note written = noteFrom(again);
  if ((code = tx.commit()) != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return std::optional<Note>(std::move(written));
}

// Picks and removes the oldest queued step in one statement, so two processes cannot take the same
// one. An empty queue or an unknown word gives ok. No note is touched; acting on the step is up to
// the caller.
NotesStore::Result<NotesStore::WriteStep> NotesStore::takeWriteStep() {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement take(db_,
                 "DELETE FROM write_script WHERE seq = (SELECT min(seq) FROM write_script) "
                 "RETURNING step");
  int code = take.step();
  WriteStep step = WriteStep::ok;
  if (code == SQLITE_ROW) {
    step = parseStep(take.column(0)).value_or(WriteStep::ok);
    // RETURNING hands back its row before the statement has finished. This second step runs it to
    // SQLITE_DONE, since COMMIT fails while a write statement is pending.
    code = take.step();
  }
  if (code != SQLITE_DONE) return std::unexpected(failure(code, "script"));
  if ((code = tx.commit()) != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return step;
}

NotesStore::Result<void> NotesStore::recordShown(std::string_view kind, const std::string& id) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement add(db_, "INSERT INTO shown(kind, item_id, shown_at) VALUES (?1, ?2, ?3)");
  add.text(1, kind).text(2, id).integer(3, unixSeconds(clock_.now()));
  if (int code = add.step(); code != SQLITE_DONE) return std::unexpected(failure(code, "shown"));
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return {};
}

// Adds no folder, unlike the seeding in initialize(), so the new account cannot take a note until
// addFolder() has run for it.
NotesStore::Result<NotesStore::Account> NotesStore::addAccount(const std::string& name) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  auto id = newId("ICAccount");
  if (!id) return std::unexpected(id.error());
  Statement add(db_, "INSERT INTO accounts(id, name) VALUES (?1, ?2)");
  if (int code = add.text(1, *id).text(2, name).step(); code != SQLITE_DONE) {
    return std::unexpected(failure(code, "account"));
  }
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return Account{*id, name};
}

NotesStore::Result<NotesStore::Folder> NotesStore::addFolder(const std::string& accountId,
                                                             const std::string& parentId,
                                                             const std::string& name, bool shared) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  auto id = newId("ICFolder");
  if (!id) return std::unexpected(id.error());
  Statement add(db_,
                "INSERT INTO folders(id, name, account_id, container_id, shared) "
                "VALUES (?1, ?2, ?3, ?4, ?5)");
  // parentId is stored as container_id, the link deleteFolder() follows: another folder's id when
  // nested, or the account's id for a top folder.
  add.text(1, *id).text(2, name).text(3, accountId).text(4, parentId).integer(5, shared ? 1 : 0);
  if (int code = add.step(); code != SQLITE_DONE) return std::unexpected(failure(code, "folder"));
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return Folder{*id, name, accountId, parentId, shared};
}

NotesStore::Result<NotesStore::Note> NotesStore::editNote(const std::string& id,
                                                          const std::string& body) {
  // The predicate accepts whatever is there, so a successful result holds a note and the double
  // dereference below is valid.
  auto written = setBodyIf(
      id, [](const Note&) { return true; }, body);
  if (!written) return std::unexpected(written.error());
  return std::move(**written);
}

NotesStore::Result<void> NotesStore::deleteNote(const std::string& id) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement drop(db_, "DELETE FROM notes WHERE id = ?1");
  if (int code = drop.text(1, id).step(); code != SQLITE_DONE) {
    return std::unexpected(failure(code, "delete"));
  }
  // A DELETE that matches nothing still ends in SQLITE_DONE; the change count is what shows a
  // missing note.
  if (sqlite3_changes(db_) == 0) return std::unexpected(Failure{Failure::Kind::missing, id});
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return {};
}

// Notes go first because the tree is worked out from the folder rows, which the second statement
// removes. If A holds B, both walks give A and B. UNION drops ids already found, so the walk ends
// even if containers form a loop.
NotesStore::Result<void> NotesStore::deleteFolder(const std::string& id) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  // The folder and everything under it, however deep.
  Statement notes(db_,
                  "WITH RECURSIVE tree(id) AS (SELECT id FROM folders WHERE id = ?1 UNION "
                  "SELECT folders.id FROM folders JOIN tree ON folders.container_id = tree.id) "
                  "DELETE FROM notes WHERE folder_id IN tree");
  if (int code = notes.text(1, id).step(); code != SQLITE_DONE) {
    return std::unexpected(failure(code, "delete"));
  }
  Statement folders(db_,
                    "WITH RECURSIVE tree(id) AS (SELECT id FROM folders WHERE id = ?1 UNION "
                    "SELECT folders.id FROM folders JOIN tree ON folders.container_id = tree.id) "
                    "DELETE FROM folders WHERE id IN tree");
  if (int code = folders.text(1, id).step(); code != SQLITE_DONE) {
    return std::unexpected(failure(code, "delete"));
  }
  // Counts the latest statement, the folders delete, so a folder without notes still counts as
  // found.
  if (sqlite3_changes(db_) == 0) return std::unexpected(Failure{Failure::Kind::missing, id});
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return {};
}

NotesStore::Result<void> NotesStore::moveNote(const std::string& id, const std::string& folderId) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  // No foreign key would reject an unknown folder, so it is looked up first, under the same lock
  // as the update.
  Statement known(db_, "SELECT 1 FROM folders WHERE id = ?1");
  int code = known.text(1, folderId).step();
  if (code == SQLITE_DONE) return std::unexpected(Failure{Failure::Kind::missing, folderId});
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "folder"));
  Statement move(db_, "UPDATE notes SET folder_id = ?2 WHERE id = ?1");
  if ((code = move.text(1, id).text(2, folderId).step()) != SQLITE_DONE) {
    return std::unexpected(failure(code, "move"));
  }
  // SQLite counts matched rows, so moving a note into the folder it is already in counts 1 and
  // succeeds. modified_at is left alone.
  if (sqlite3_changes(db_) == 0) return std::unexpected(Failure{Failure::Kind::missing, id});
  if ((code = tx.commit()) != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return {};
}

NotesStore::Result<NotesStore::Consent> NotesStore::askConsent() {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  // Whatever is neither granted nor denied reads as never asked, so it is
  // what the answer replaces; read and write share one transaction so a
  // refusal made meanwhile is never overwritten.
  Statement put(db_,
                "UPDATE meta SET value = ?1 WHERE key = 'consent' AND value <> ?1 AND value <> ?2");
  if (int code =
          put.text(1, consentWord(Consent::granted)).text(2, consentWord(Consent::denied)).step();
      code != SQLITE_DONE) {
    return std::unexpected(failure(code, "consent"));
  }
  // Reading back serves the three cases: never asked has just become granted, granted stays, and
  // denied was left alone and is returned as denied.
  Statement get(db_, "SELECT value FROM meta WHERE key = 'consent'");
  const int code = get.step();
  if (code != SQLITE_ROW) return std::unexpected(failure(code, "consent"));
  const Consent answer = consentFrom(get.column(0));
  if (int done = tx.commit(); done != SQLITE_OK) return std::unexpected(failure(done, "commit"));
  return answer;
}

// Overwrites what is stored, a refusal included, unlike askConsent().
NotesStore::Result<void> NotesStore::setConsent(Consent consent) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement put(db_, "UPDATE meta SET value = ?1 WHERE key = 'consent'");
  if (int code = put.text(1, consentWord(consent)).step(); code != SQLITE_DONE) {
    return std::unexpected(failure(code, "consent"));
  }
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return {};
}

// Adds behind steps still queued, in the order takeWriteStep() will use them. One transaction
// covers the list, so a failure queues none of it.
NotesStore::Result<void> NotesStore::scriptWrites(const std::vector<WriteStep>& steps) {
  Transaction tx(*this, true);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  for (WriteStep step : steps) {
    Statement add(db_, "INSERT INTO write_script(step) VALUES (?1)");
    if (int code = add.text(1, stepName(step)).step(); code != SQLITE_DONE) {
      return std::unexpected(failure(code, "script"));
    }
  }
  if (int code = tx.commit(); code != SQLITE_OK) return std::unexpected(failure(code, "commit"));
  return {};
}

NotesStore::Result<std::vector<NotesStore::Shown>> NotesStore::shown() {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement list(db_, "SELECT kind, item_id FROM shown ORDER BY seq");
  std::vector<Shown> out;
  int code;
  while ((code = list.step()) == SQLITE_ROW) out.push_back({list.column(0), list.column(1)});
  if (code != SQLITE_DONE) return std::unexpected(failure(code, "shown"));
  return out;
}

NotesStore::Result<int64_t> NotesStore::noteCount() {
  Transaction tx(*this, false);
  if (tx.began() != SQLITE_OK) return std::unexpected(failure(tx.began(), "begin"));
  Statement count(db_, "SELECT count(*) FROM notes");
  // An aggregate gives a row even for an empty table, so a result other than SQLITE_ROW is a
  // failure.
  if (int code = count.step(); code != SQLITE_ROW) return std::unexpected(failure(code, "count"));
  return count.columnInt(0);
}

// Takes the first line with visible text from an HTML body. Given an empty div, then one with
// "Milk &amp; eggs" and one with "Bread", the early tags meet an empty line and clear it, the text
// decodes to "Milk & eggs", and the next closing div ends the scan. Inline tags are dropped
// without ending the line.
std::string NotesStore::titleOf(std::string_view body) {
  std::string line;
  auto finished = [&] { return !unicode::trimWhiteSpace(line).empty(); };
  size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '<') {
      const size_t close = body.find('>', i);
      // An unclosed tag ends the scan; the text gathered before it can still be the title.
      if (close == std::string_view::npos) break;
      std::string_view tag = body.substr(i + 1, close - i - 1);
      if (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
      // Cuts off attributes and a closing slash, so "br/" gives "br". With neither, npos keeps the
      // whole tag.
      const size_t nameEnd = tag.find_first_of(" \t\r\n/");
      std::string name(tag.substr(0, nameEnd));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      i = close + 1;
      if (isBlock(name)) {
        if (finished()) break;
        line.clear();
      }
    } else if (c == '&') {
      const size_t semi = body.find(';', i);
      // Allows up to 9 characters between the signs: in "&#x10FFFF;" semi - i is 9, so it is
      // decoded. With no semicolon that near, as in "a & b", the ampersand is plain text.
      if (semi == std::string_view::npos || semi - i > 10) {
        line += c;
        ++i;
      } else {
        appendEntity(line, body.substr(i + 1, semi - i - 1));
        i = semi + 1;
      }
    } else if (c == '\n' || c == '\r') {
      if (finished()) break;
      line.clear();
      ++i;
    } else {
      line += c;
      ++i;
    }
  }
  const std::string_view title = unicode::trimWhiteSpace(line);
  // A body without visible text, the empty one included, gets kUntitled, so a title is never
  // empty.
  return title.empty() ? std::string(kUntitled) : std::string(title);
}

std::string_view NotesStore::stepName(WriteStep step) {
  for (const auto& [name, value] : kSteps) {
    if (value == step) return name;
  }
  return "ok";
}

std::optional<NotesStore::WriteStep> NotesStore::parseStep(std::string_view name) {
  for (const auto& [word, value] : kSteps) {
    if (word == name) return value;
  }
  // Matching is exact, case included; the caller chooses what an unknown word means.
  return std::nullopt;
}

}  // namespace klovi::platform
