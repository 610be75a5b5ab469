// app::ConfigWriter: the one writer of the settings file (~/.config/klovi/env)
// and the building blocks the other writers of the settings folder share
// (folder approval, the lock file, the atomic commit). The file's byte
// format is in app-core/FORMAT.md.
//
// A write is a locked read-modify-write of the whole file: lines the writer
// does not own stay where they were, lines of the written keys are dropped
// and one `export KEY="value"` line per written key follows, in key order;
// the new file replaces the old by rename, so a reader sees the old or the
// new file, never a mix, and two writers (threads or processes) never
// interleave.
//
// Threading: the object holds only its seams; any number of threads may
// use it at once (they queue on the lock file). Every call blocks on the
// file system; writeEnv also waits up to 10 s for the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/env/config_writer_error.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class ConfigWriter {
 public:
  using Values = std::map<std::string, std::string>;
  // Turns the values on disk into the values to write. Returning false
  // abandons the write (the step keeps its own reason); the file is then
  // left as it was.
  using Step = std::function<bool(const Values& current, Values& toWrite)>;

  enum class Outcome { written, abandoned };

  static constexpr std::chrono::milliseconds kLockTimeout{10000};

  // Refused keys of the file read go to `refusals`. Requires: `sys` and
  // `refusals` outlive the writer.
  ConfigWriter(platform::Services& sys, library::RefusalLog& refusals)
      : sys_(sys), refusals_(refusals) {}

  // The locked read-modify-write of the settings file at `path`. `homeRoot`
  // bounds where a folder link may lead and expands a leading "~/" in
  // values. Errors: unsafeParentPath, symlinkedParent (folder), ioFailure
  // or symlinkedOrIrregularTarget (lock file), lockTimeout,
  // symlinkedOrIrregularTarget (the file is a link or special), invalidKey
  // or shellSensitiveKey (from the step's values), ioFailure (unreadable
  // file, or a commit step). After any error the file is as it was and the
  // lock is released; folders made for a missing path may stay.
  [[nodiscard]] std::expected<Outcome, ConfigWriterError> writeEnv(const std::string& path,
                                                                   const std::string& homeRoot,
                                                                   const Step& step);

  // Writes `values` (the other keys' lines stay). The keys are checked
  // first: a refused key touches nothing, not even the folder.
  [[nodiscard]] std::expected<void, ConfigWriterError> writeEnv(const Values& values,
                                                                const std::string& path,
                                                                const std::string& homeRoot);

  // invalidKey for the first key that breaks the key rule, else
  // shellSensitiveKey for the first on the deny list (rule first per key).
  [[nodiscard]] static std::expected<void, ConfigWriterError> validateKeys(const Values& values);

  // The escaped value between double quotes: LF and CR deleted, then "\"
  // doubled, then '"' preceded by "\".
  static std::string envQuote(std::string_view value);

  // The key `line` defines when it is one of `values`' keys: after blanks
  // and tabs, an optional `export` and its blanks, the text before the
  // first "=" taken as it stands.
  static std::optional<std::string> ownedKey(std::string_view line, const Values& values);

  // The folder to write into: created (0700, with parents) when missing,
  // links resolved. Errors: unsafeParentPath for a relative path or one with
  // a ".." component; symlinkedParent when a link leads outside `homeRoot`.
  [[nodiscard]] std::expected<std::string, ConfigWriterError> approvedWritableParent(
      const std::string& folder, const std::string& homeRoot);

  // `folder` with links resolved: as given when no link was on the way;
  // else accepted only inside the resolved home root (never "/" or empty).
  // Error: symlinkedParent with the folder as given.
  [[nodiscard]] std::expected<std::string, ConfigWriterError> resolveWritableParent(
      const std::string& folder, const std::string& homeRoot);

  // Replaces `writePath` with `payload`: a ".cw-" + 12 hex digits file in
  // `dir` (createTemp), written, synced, given mode 0600 (or existingMode &
  // 0600), renamed over the target; then `dir` is synced (a failure there is
  // ignored). The temporary files that killed writers left in `dir` go
  // first (removeAbandonedTemps). Error: ioFailure naming the failed step;
  // the temporary file is removed and the target left as it was.
  [[nodiscard]] std::expected<void, ConfigWriterError> commitAtomically(
      std::string_view payload, const std::string& writePath, const std::string& dir,
      std::optional<std::uint32_t> existingMode);

  // A new temporary file `dir` + "/" + `name()` (a file name), created
  // exclusively without following links (mode 0600) and locked
  // (File::tryLock) for as long as the returned file stays open, so that
  // removeAbandonedTemps leaves it alone while its writer lives; the lock
  // dies with the writer. A name that a sweep took over between the
  // creation and the lock is left to the sweep and `name()` is asked for
  // another. Error: ioFailure naming the step (open or flock of the path)
  // and its cause.
  [[nodiscard]] std::expected<platform::TempFile, ConfigWriterError> createTemp(
      const std::string& dir, const std::function<std::string()>& name);

  // Removes every ".cw-" file in `dir` that no writer holds (a writer killed
  // mid-commit leaves its temporary file, a whole copy of the document it
  // wrote); a live writer's file stays, whichever document it is for. Gives
  // how many it removed; a folder that cannot be listed, or a file that
  // cannot be checked or removed, is left for a later sweep. Never waits
  // for a lock.
  std::size_t removeAbandonedTemps(const std::string& dir);

  // `count` lowercase hexadecimal digits from the secure random source.
  std::string randomHex(std::size_t count);

 private:
  platform::Services& sys_;
  library::RefusalLog& refusals_;
};

}  // namespace klovi::app
