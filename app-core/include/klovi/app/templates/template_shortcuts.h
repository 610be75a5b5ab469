// app::TemplateShortcuts: the template roster, template-shortcuts.json: the
// note templates that other programs offer as ways to start a recording
// (klovi-menubar registers a global shortcut for each template that has
// one and lists them all in its menu; the recorder offers them in its
// meeting prompt), and the shortcut that starts a recording with the
// default template. The application is its only writer; the byte format
// and what the readers accept are in app-core/FORMAT.md.
//
// Readers take no lock; the writer publishes the file whole by rename, so
// they see the old roster or the new one.
//
// Threading: the object holds only its seams; any thread may call it, and
// writers queue on `.template-shortcuts.lock` beside the file. write() and
// clear() block on the file system and wait up to 10 s for the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/config_writer.h"
#include "klovi/app/env/config_writer_error.h"
#include "klovi/app/templates/template_hotkey.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/templates/template_store.h"

namespace klovi::app {

class TemplateShortcuts {
 public:
  using Hotkey = TemplateHotkey;

  static constexpr std::string_view kFileName = "template-shortcuts.json";
  static constexpr std::string_view kLockName = ".template-shortcuts.lock";
  static constexpr std::chrono::milliseconds kLockTimeout{10000};

  struct Entry {
    std::string id;    // a built-in or user template id
    std::string name;  // the template's name when the roster was built
    std::optional<Hotkey> hotkey;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct Roster {
    std::int64_t v = 1;
    std::vector<Entry> shortcuts;  // in roster order
    std::optional<Hotkey> start;   // starts a recording with the default template

    // Template id to hotkey over the entries that have one; a later entry
    // of a repeated id wins.
    std::map<std::string, Hotkey> bindings() const;
    // The hotkey of the first entry with `id`; none when that entry has none.
    std::optional<Hotkey> hotkey(std::string_view id) const;

    friend bool operator==(const Roster&, const Roster&) = default;
  };

  struct ReadOutcome {
    enum class Kind { loaded, absent, unreadable };
    Kind kind = Kind::absent;
    Roster roster;      // meaningful when loaded
    std::string bytes;  // the file's, when loaded
    friend bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
  };

  // Requires: `sys` and `refusals` outlive the object.
  TemplateShortcuts(platform::Services& sys, library::RefusalLog& refusals)
      : sys_(sys), config_(sys, refusals) {}

  // The folder of `templatesPath` + "/template-shortcuts.json".
  static std::string defaultPath(const std::string& templatesPath);

  // Every built-in template but the standard one, in the library's order,
  // then every template of `store` in its order; each entry with its
  // hotkey from `bindings` when it has one. Bindings of ids that are not
  // templates are left out.
  static Roster build(const templates::TemplateStore& store,
                      const std::map<std::string, Hotkey>& bindings, std::optional<Hotkey> start);

  // The file's bytes: pretty-printed JSON with sorted keys and unescaped
  // slashes, then one line feed. A hotkey absent is a key absent.
  static std::string encode(const Roster& roster);
  // The roster in `bytes` when they decode and carry v 1.
  static std::optional<Roster> decode(std::string_view bytes);

  // The roster at `path` (bounded read: regular files of at most 2 MiB)
  // when it decodes with v 1; none otherwise. No lock.
  static std::optional<Roster> read(platform::FileSystem& fs, const std::string& path);
  // absent: nothing at `path`; unreadable: a failed read, a failed decode
  // or another version. No lock.
  static ReadOutcome readOutcome(platform::FileSystem& fs, const std::string& path);

  // Replaces the file at `path` with `roster` under the lock. True: written;
  // false: the file already held exactly these bytes, private to the owner.
  // A new file gets mode 0600, a replaced one its old mode & 0600. An
  // existing file that cannot be read is replaced; the roster is not
  // validated. Errors (the file then as it was, the lock released):
  // unsafeParentPath, symlinkedParent, ioFailure "<path> is reserved" for a
  // file named like the lock, the lock's errors and lockTimeout,
  // symlinkedOrIrregularTarget for a link or special file at `path`, the
  // commit's ioFailure.
  [[nodiscard]] std::expected<bool, ConfigWriterError> write(const Roster& roster,
                                                             const std::string& path,
                                                             const std::string& homeRoot);

  // Removes the file under the lock; a missing file is no error. A missing
  // folder is left missing and no lock is taken. Errors: the folder
  // approval's and the lock's, ioFailure "unlink(<path>) errno=N (text)".
  [[nodiscard]] std::expected<void, ConfigWriterError> clear(const std::string& path,
                                                             const std::string& homeRoot);

 private:
  platform::Services& sys_;
  ConfigWriter config_;
};

}  // namespace klovi::app
