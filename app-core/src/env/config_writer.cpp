/*
 * Changes the settings file as a read, merge and replace under one lock. writeEnv resolves the
 * parent folder, takes the lock there, parses the current values and lets the step choose what to
 * write; old lines for those keys are dropped, other settings are kept and the new lines go at the
 * end. commitAtomically puts the whole text into a locked temporary file and renames it over the
 * target, so a reader meets either the old file or the new one. The lock has to span the parse and
 * the rename, or two writers could lose each other's changes.
 */
#include "klovi/app/env/config_writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "klovi/app/env/env_lock.h"
#include "klovi/library/env_file_deny_list.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using library::EnvFileReader;

// Every commit's temporary file in the settings folder, whichever writer
// made it.
constexpr std::string_view kTempPrefix = ".cw-";

// The settings file is small; a file past this is not one Klovi wrote.
constexpr std::size_t kExistingReadCap = 64 * 1024 * 1024;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool exists(platform::FileSystem& fs, const std::string& path) { return fs.stat(path).has_value(); }

// Compares whole components, so "/a/../b" matches and "/a..b" does not.
bool hasDotDotComponent(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    const auto piece =
        path.substr(start, end == std::string_view::npos ? path.size() - start : end - start);
    if (piece == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// Text that ends in a newline yields an empty last piece: "a\n" gives "a" and "". The pieces are
// views into `text`, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string resolvedOrSame(platform::FileSystem& fs, const std::string& path) {
  auto resolved = fs.realPath(path);
  return resolved ? std::move(*resolved) : path;
}

}  // namespace

// The step runs with the lock held, so other writers wait for it. When it returns false the
// settings file stays as it was, though the folder and the lock file may have been made by then.
std::expected<ConfigWriter::Outcome, ConfigWriterError> ConfigWriter::writeEnv(
    const std::string& path, const std::string& homeRoot, const Step& step) {
  const std::string folder = platform::parentPath(path);
  const std::string approved = KLOVI_TRY(approvedWritableParent(folder, homeRoot));
  // When the folder was reached through a link, the file is addressed by the resolved folder, the
  // same one that holds the lock and the temporary file.
  const std::string writePath =
      approved == folder ? path : approved + "/" + platform::baseName(path);

  auto lock = KLOVI_TRY(EnvLock::open(sys_.fs, approved + "/.env.lock"));
  KLOVI_TRY(lock.acquire(sys_.clock, kLockTimeout));
  // Every return below drops the lock: explicitly on the way out, and by
  // closing the lock file when `lock` goes.
  struct Unlock {
    EnvLock& lock;
    ~Unlock() { lock.release(); }
  } unlock{lock};

  std::optional<std::uint32_t> oldMode;
  // lstat looks at the name itself, so a link in the target's place is refused rather than
  // replaced by the rename. For a file that does not exist yet, oldMode stays empty: there is
  // nothing to merge and the mode will be 0600.
  if (const auto status = sys_.fs.lstat(writePath)) {
    if (!status->isRegular()) {
      return std::unexpected(ConfigWriterError::symlinkedOrIrregularTarget(writePath));
    }
    oldMode = status->mode & 0777;
  }

  const auto readerHome = EnvFileReader::defaultHome(sys_.env.variables(), sys_.env);
  const auto current = EnvFileReader::parse(sys_.fs, writePath, readerHome, refusals_);
  Values values;
  if (!step(current, values)) return Outcome::abandoned;
  // The step has just chosen the keys, so this is the earliest point to check them, and still
  // before anything is written.
  KLOVI_TRY(validateKeys(values));

  std::vector<std::string> lines;
  if (oldMode) {
    // Content that cannot be read as UTF-8 stops the save, because merging without it would throw
    // away the user's other lines.
    const auto text = platform::readFile(sys_.fs, writePath, kExistingReadCap);
    if (!text || !platform::unicode::isValidUtf8(*text)) {
      return std::unexpected(
          ConfigWriterError::ioFailure("existing env unreadable/not-UTF8: " + writePath));
    }
    for (const auto line : splitLines(*text)) {
      // Drops each assignment to a key being written, duplicates included, so the line appended
      // below is the one that counts.
      if (!ownedKey(line, values)) lines.emplace_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  for (const auto& [key, value] : values) {
    // The home shorthand is expanded before quoting, since a shell does not expand "~" inside
    // double quotes.
    lines.push_back(fmt::format("export {}={}", key,
                                envQuote(EnvFileReader::expandLeadingHome(value, homeRoot))));
  }
  std::string payload;
  for (const auto& line : lines) {
    payload += line;
    payload += '\n';
  }
  // With no lines kept and no values to write, the file gets a single newline instead of zero
  // bytes.
  if (payload.empty()) payload = "\n";
  KLOVI_TRY(commitAtomically(payload, writePath, approved, oldMode));
  return Outcome::written;
}

std::expected<void, ConfigWriterError> ConfigWriter::writeEnv(const Values& values,
                                                              const std::string& path,
                                                              const std::string& homeRoot) {
  // Checked before the lock as well, so a bad key fails without making a folder or a lock file.
  KLOVI_TRY(validateKeys(values));
  KLOVI_TRY(writeEnv(path, homeRoot, [&](const Values&, Values& toWrite) {
    toWrite = values;
    return true;
  }));
  return {};
}

std::expected<void, ConfigWriterError> ConfigWriter::validateKeys(const Values& values) {
  for (const auto& [key, value] : values) {
    if (!EnvFileReader::isValidKey(key)) {
      return std::unexpected(ConfigWriterError::invalidKey(key));
    }
    if (library::EnvFileDenyList::isDenied(key)) {
      return std::unexpected(ConfigWriterError::shellSensitiveKey(key));
    }
  }
  return {};
}

// Puts a backslash before a backslash or a double quote, so a"b becomes "a\"b". Line breaks are
// dropped because the merge works line by line: a value spread over two lines would leave its
// second half behind at the next save.
std::string ConfigWriter::envQuote(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '\n' || c == '\r') continue;
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Finds which key of `values` a line assigns, with or without "export". If FOO is being written, "
// export FOO=1" gives FOO, while "#FOO=1" reads as the key "#FOO", matches nothing and is
// therefore kept.
std::optional<std::string> ConfigWriter::ownedKey(std::string_view line, const Values& values) {
  while (!line.empty() && isBlankOrTab(line.front())) line.remove_prefix(1);
  if (line.starts_with("export") && line.size() > 6 && isBlankOrTab(line[6])) {
    line.remove_prefix(6);
    while (!line.empty() && isBlankOrTab(line.front())) line.remove_prefix(1);
  }
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key(line.substr(0, eq));
  if (!values.contains(key)) return std::nullopt;
  return key;
}

// Approves the nearest existing ancestor, then rebuilds the missing tail below its resolved path.
// If /h/link exists and /h/link/a/b is asked for, the anchor is /h/link, `missing` holds b then a,
// and the target is the link's real folder plus /a/b. Approval comes before createDirectories, so
// that no folder is made behind a link that leads outside the home.
std::expected<std::string, ConfigWriterError> ConfigWriter::approvedWritableParent(
    const std::string& folder, const std::string& homeRoot) {
  // The missing tail is joined as plain text, so a ".." in it could climb back out of the approved
  // folder.
  if (!folder.starts_with('/') || hasDotDotComponent(folder)) {
    return std::unexpected(ConfigWriterError::unsafeParentPath(folder));
  }
  std::string anchor = folder;
  std::vector<std::string> missing;  // nearest the end of the path first
  if (!exists(sys_.fs, folder)) {
    std::string current = folder;
    while (true) {
      const std::string parent = platform::parentPath(current);
      if (parent.empty() || parent == current) {
        anchor = current;
        break;
      }
      missing.push_back(platform::baseName(current));
      if (exists(sys_.fs, parent)) {
        anchor = parent;
        break;
      }
      current = parent;
    }
  }
  std::string target = KLOVI_TRY(resolveWritableParent(anchor, homeRoot));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // An anchor of "/" already ends in a slash and would otherwise give "//a".
    if (!target.ends_with('/')) target += '/';
    target += *it;
  }
  if (!exists(sys_.fs, target)) {
    // A failure shows later, when the lock file cannot be opened.
    (void)sys_.fs.createDirectories(target, 0700);
  }
  // Again: a link may have appeared while the folders were made.
  return resolveWritableParent(target, homeRoot);
}

// A folder that resolves to itself is accepted wherever it lies. One reached through a link must
// end up in the home folder, and the resolved path is returned so that later steps no longer go
// through the link.
std::expected<std::string, ConfigWriterError> ConfigWriter::resolveWritableParent(
    const std::string& folder, const std::string& homeRoot) {
  const std::string resolved = resolvedOrSame(sys_.fs, folder);
  if (resolved == folder) return folder;
  std::string home = resolvedOrSame(sys_.fs, homeRoot);
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  // The added slash keeps /home/anna from passing as part of /home/ann. An empty or "/" home
  // approves nothing, since any absolute path would lie under it.
  if (!home.empty() && home != "/" && (resolved == home || resolved.starts_with(home + "/"))) {
    return resolved;
  }
  return std::unexpected(ConfigWriterError::symlinkedParent(folder));
}

// Requires the settings lock. The data is synced before the rename, or a crash could leave the
// final name on a partly written file; the mode is set before it too, so the file appears with its
// final permissions. A failure up to and including the rename leaves the old settings in place.
std::expected<void, ConfigWriterError> ConfigWriter::commitAtomically(
    std::string_view payload, const std::string& writePath, const std::string& dir,
    std::optional<std::uint32_t> existingMode) {
  removeAbandonedTemps(dir);
  platform::TempFile temp =
      KLOVI_TRY(createTemp(dir, [this] { return std::string(kTempPrefix) + randomHex(12); }));
  const auto fail = [&](std::string_view step, const platform::Error& error) {
    // Removed while still locked, so that no sweep takes it for a dead
    // writer's meanwhile.
    (void)sys_.fs.unlink(temp.path);
    temp.file.reset();
    return std::unexpected(ConfigWriterError::ioFailure(step, error));
  };
  if (auto written = temp.file->write(payload); !written) {
    return fail("short write", written.error());
  }
  if (auto synced = temp.file->sync(); !synced) return fail("fsync", synced.error());
  // The seam sets modes by path; the temporary name was made exclusively,
  // without following links, in the approved folder.
  const std::uint32_t mode = existingMode ? (*existingMode & 0600) : 0600;
  if (auto chmod = sys_.fs.setMode(temp.path, mode); !chmod) return fail("fchmod", chmod.error());
  if (auto renamed = sys_.fs.rename(temp.path, writePath); !renamed) {
    return fail("rename", renamed.error());
  }
  // The new file is in place; a lost folder sync only weakens crash safety.
  (void)sys_.fs.syncDirectory(dir);
  return {};
}

// Returns a new file with its lock held, which tells a sweep that the writer is alive. A failed
// open ends the search at once; losing the file to a sweep leads to another name, up to eight in
// all, so `name` should give a fresh one on each call.
std::expected<platform::TempFile, ConfigWriterError> ConfigWriter::createTemp(
    const std::string& dir, const std::function<std::string()>& name) {
  constexpr int kNamesTried = 8;
  std::string path;
  int err = 0;
  for (int attempt = 0; attempt < kNamesTried; ++attempt) {
    path = dir + "/" + name();
    auto file = sys_.fs.open(
        path, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0600});
    if (!file) {
      return std::unexpected(
          ConfigWriterError::ioFailure(fmt::format("open({})", path), file.error()));
    }
    // A sweep that opened the name before this lock may hold it now, or
    // have removed the name already; the file is then the sweep's.
    auto locked = (*file)->tryLock();
    if (!locked) {
      if (!locked.error().isWouldBlock()) {
        (void)sys_.fs.unlink(path);  // ours alone: the lock's error is the one to report
        return std::unexpected(
            ConfigWriterError::ioFailure(fmt::format("flock({})", path), locked.error()));
      }
      err = locked.error().code();
      continue;
    }
    const auto held = (*file)->stat();
    const auto named = sys_.fs.lstat(path);
    // Equal inode and device show that the name still leads to the locked file. Without this check
    // the payload could go into a file already unlinked, and the rename would find nothing.
    if (held && named && held->inode == named->inode && held->device == named->device) {
      return platform::TempFile{std::move(path), std::move(*file)};
    }
    err = named ? ESTALE : named.error().code();
  }
  return std::unexpected(ConfigWriterError::ioFailure(fmt::format("open({}) errno={}", path, err)));
}

std::size_t ConfigWriter::removeAbandonedTemps(const std::string& dir) {
  auto entries = sys_.fs.listDirectory(dir);
  // Sweeping is housekeeping, so a folder that cannot be listed counts as nothing removed and does
  // not stop the save.
  if (!entries) return 0;
  std::size_t removed = 0;
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.name.starts_with(kTempPrefix)) continue;
    // A file that cannot be checked or removed stays for a later sweep.
    auto gone = platform::removeIfAbandoned(sys_.fs, platform::joinPath(dir, entry.name));
    if (gone && *gone) ++removed;
  }
  return removed;
}

std::string ConfigWriter::randomHex(std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count);
  // Shifting a 64-bit draw right by 60 leaves its top four bits, 0 to 15, which index one digit;
  // twelve digits give a name 48 random bits.
  for (std::size_t i = 0; i < count; ++i) out += kDigits[sys_.random.next64() >> 60];
  return out;
}

}  // namespace klovi::app
