/*
 * Keeps two line-based text files in the state directory, one of notification categories and one
 * of delivered banners. Text fields are hex-encoded, so blanks can separate fields and line feeds
 * can end records whatever the text holds. Reads take no lock: they load the whole file, split it
 * into lines and pass over those that do not decode. Writes first take the lock beside the file,
 * then build the full new content in memory and replace the file in one step. Changing the
 * delivered list also reads it under that lock.
 */
#include "notification_files.h"

#include <charconv>
#include <chrono>
#include <sstream>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"

namespace klovi::platform::internal {
namespace {

constexpr std::size_t kReadCap = 4 * 1024 * 1024;
// A holder keeps the lock for one read and one atomic write; one that keeps
// it longer is stuck, and its turn is not waited for.
constexpr int kLockAttempts = 20;
// With 20 attempts there are 19 pauses, since the last failure returns without sleeping: 19 * 25
// ms = 475 ms at most.
constexpr auto kLockPause = std::chrono::milliseconds(25);

// Holds the lock file beside `path` for the life of the object.
class FileLockHolder {
 public:
  // Errors: wouldBlock when every attempt found the lock held; others of
  // opening or locking the lock file.
  [[nodiscard]] static std::expected<FileLockHolder, Error> take(const std::string& path) {
    // The lock sits on a sibling, such as ".notify-delivered.lock", because the data file itself
    // is replaced by each write and a lock on it would not carry over to its successor.
    auto file =
        FileSystem::posix().open(joinPath(parentPath(path), "." + baseName(path) + ".lock"),
                                 {.read = true, .write = true, .create = true, .mode = 0600});
    if (!file) return std::unexpected(file.error());
    for (int attempt = 1;; ++attempt) {
      auto locked = (*file)->tryLock();
      if (locked) return FileLockHolder(std::move(*file));
      // Only a held lock is worth another try; any other error ends the loop at once.
      if (!locked.error().isWouldBlock() || attempt == kLockAttempts) {
        return std::unexpected(locked.error());
      }
      Clock::real().sleepFor(kLockPause);
    }
  }

 private:
  explicit FileLockHolder(std::unique_ptr<File> file) : file_(std::move(file)) {}
  // There is no explicit unlock: the lock lasts as long as this open file, and the unique_ptr lets
  // the holder be moved but not copied.
  std::unique_ptr<File> file_;
};

// Only a missing file counts as empty. Other errors must reach the caller, or updateDelivered
// would replace a list it could not read.
[[nodiscard]] std::expected<std::string, Error> readOrEmpty(const std::string& path) {
  auto text = readFile(FileSystem::posix(), path, kReadCap);
  if (!text && text.error().kind() == ErrorKind::notFound) return std::string();
  return text;
}

// Runs of whitespace count as one separator, so an empty field would vanish; encodeField writes
// "-" for it to keep the field count right.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Categories: one line each, the identifier then each action's identifier
// and title.
std::string categoryLine(const std::string& identifier,
                         const std::vector<NotificationAction>& actions) {
  std::string line = encodeField(identifier);
  for (const auto& action : actions) {
    line += " " + encodeField(action.identifier) + " " + encodeField(action.title);
  }
  return line + "\n";
}

std::optional<DeliveredRecord> parseDelivered(const std::string& line) {
  const auto fields = splitFields(line);
  if (fields.size() != 5) return std::nullopt;
  DeliveredRecord record;
  const auto& idText = fields[0];
  if (std::from_chars(idText.data(), idText.data() + idText.size(), record.serverId).ec !=
      std::errc()) {
    return std::nullopt;
  }
  auto id = decodeField(fields[1]);
  auto category = decodeField(fields[2]);
  auto userInfo = decodeField(fields[3]);
  // An empty category or user info is valid, but a banner without an identifier is dropped.
  if (!id || !category || !userInfo || id->empty()) return std::nullopt;
  record.banner.identifier = *id;
  record.banner.categoryIdentifier = *category;
  record.banner.userInfo = *userInfo;
  // std::stod throws on text that is no number or is out of range; caught here, it costs one line
  // and not the whole read.
  try {
    record.banner.deliveredAt = std::stod(fields[4]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return record;
}

std::string deliveredLine(const DeliveredRecord& record) {
  std::ostringstream out;
  // 17 significant digits let a double read back as exactly the same value.
  out.precision(17);
  out << record.serverId << ' ' << encodeField(record.banner.identifier) << ' '
      << encodeField(record.banner.categoryIdentifier) << ' ' << encodeField(record.banner.userInfo)
      << ' ' << record.banner.deliveredAt << '\n';
  return out.str();
}

}  // namespace

// "-" for the empty text, else every byte as two lowercase hex digits, so a
// field never holds a blank or a line feed.
std::string encodeField(const std::string& text) {
  if (text.empty()) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  // Unsigned, because a negative char would index outside kHex; byte 0xC3 becomes "c3".
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<std::string> decodeField(const std::string& field) {
  // Tested before the length, as a lone "-" would otherwise fail for being odd.
  if (field == "-") return std::string();
  if (field.empty() || field.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < field.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(field.data() + i, field.data() + i + 2, value, 16);
    // The end check catches a pair that is only half hex: "4g" parses as 4 but stops one character
    // early.
    if (ec != std::errc() || end != field.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

NotificationFiles::NotificationFiles(std::string stateDir)
    : categoriesPath_(joinPath(stateDir, "notify-category-registry")),
      deliveredPath_(joinPath(stateDir, "notify-delivered")) {}

std::expected<NotificationCategories, Error> NotificationFiles::categories() {
  auto text = readOrEmpty(categoriesPath_);
  if (!text) return std::unexpected(text.error());
  NotificationCategories registry;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    const auto fields = splitFields(line);
    auto id = fields.empty() ? std::nullopt : decodeField(fields[0]);
    // A whole line has an odd count: the identifier plus two fields per action, so 5 for two
    // actions. An even count means an action without its title.
    if (!id || fields.size() % 2 != 1) continue;
    std::vector<NotificationAction> actions;
    bool whole = true;
    for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
      auto action = decodeField(fields[i]);
      auto title = decodeField(fields[i + 1]);
      // One undecodable pair discards the category, so it never appears with some of its actions
      // missing.
      if (!action || !title) whole = false;
      if (whole) actions.push_back({*action, *title});
    }
    if (whole) registry[*id] = std::move(actions);
  }
  return registry;
}

std::expected<void, Error> NotificationFiles::setCategories(
    const NotificationCategories& categories) {
  auto lock = FileLockHolder::take(categoriesPath_);
  if (!lock) return std::unexpected(lock.error());
  std::string out;
  for (const auto& [id, actions] : categories) out += categoryLine(id, actions);
  return writeFileAtomically(FileSystem::posix(), categoriesPath_, out, {.mode = 0600});
}

std::expected<std::vector<DeliveredRecord>, Error> NotificationFiles::delivered() {
  auto text = readOrEmpty(deliveredPath_);
  if (!text) return std::unexpected(text.error());
  std::vector<DeliveredRecord> records;
  std::istringstream in(*text);
  // A line that does not read is passed over: the list is rewritten whole,
  // so it can only come from outside, and the banners around it still count.
  for (std::string line; std::getline(in, line);) {
    if (auto record = parseDelivered(line)) records.push_back(std::move(*record));
  }
  return records;
}

std::expected<void, Error> NotificationFiles::updateDelivered(
    const std::function<void(std::vector<DeliveredRecord>&)>& change) {
  auto lock = FileLockHolder::take(deliveredPath_);
  if (!lock) return std::unexpected(lock.error());
  // Read only after the lock is held, so a change another process has just written is not lost.
  auto records = delivered();
  if (!records) return std::unexpected(records.error());
  // Runs with the lock held: a slow callback uses up the time other writers are willing to wait.
  change(*records);
  // Trimming from the front relies on callers appending new banners at the end; 503 records lose
  // their first 3.
  if (records->size() > kDeliveredCap) {
    records->erase(records->begin(),
                   records->begin() + static_cast<long>(records->size() - kDeliveredCap));
  }
  std::string out;
  for (const auto& record : *records) out += deliveredLine(record);
  return writeFileAtomically(FileSystem::posix(), deliveredPath_, out, {.mode = 0600});
}

}  // namespace klovi::platform::internal
