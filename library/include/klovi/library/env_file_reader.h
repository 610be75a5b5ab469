// library::EnvFileReader: the reader of the settings file, the per-user
// text file of KEY=VALUE lines (by default ~/.config/klovi/env) that every
// Klovi program reads and only the application writes.
//
// The grammar is fixed and lenient: blank and comment lines are skipped, a
// leading `export` is dropped, the first non-empty value of a key wins,
// values in double or single quotes lose them, and a leading `~/` or
// `$HOME/` is expanded. Nothing read is ever handed to a shell. Names on the
// deny list (env_file_deny_list.h) are refused and reported.
//
// Threading: every operation may run on any thread at once; the refusal
// log guards its own state.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

// One refused line: the path (or label) of the parsed text, the 1-based
// physical line number and the key as it stood in the line.
struct Refusal {
  std::string path;
  int line = 0;
  std::string key;

  // "klovi: <path>:<line>: refused shell-sensitive variable '<key>'".
  std::string message() const;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Reports each refused path and key once, and at most 64 distinct ones in
// all: the same key on several lines of one file is reported once, the same
// key in another file again. Thread-safe; the sink is called outside the
// lock, once per reported refusal, with the message and its line feed.
//
// A program makes one in its main (writingTo its standard error) and hands
// it by reference to every reader of the settings file, so that a refusal
// is reported once per process; tests make their own.
class RefusalLog {
 public:
  static constexpr std::size_t kMaxReported = 64;

  explicit RefusalLog(std::function<void(std::string_view line)> sink);
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // A log writing each line to `stream` with one write. Requires: `stream`
  // outlives the log.
  static RefusalLog writingTo(std::FILE* stream);

  void logOnce(const Refusal& refusal);

 private:
  std::function<void(std::string_view)> sink_;
  std::mutex mu_;
  std::set<std::string> seen_;
};

class EnvFileReader {
 public:
  EnvFileReader() = delete;

  using Values = std::map<std::string, std::string>;
  using RefusalAction = std::function<void(const Refusal&)>;

  // The largest file read; a larger one reads as empty.
  static constexpr std::size_t kReadCap = 1048576;

  // The keys and values that the file at `path` defines, read afresh. A file
  // that is missing, unreadable, not regular, above kReadCap, shrinking
  // while read, or not UTF-8 gives an empty map, never an error. Refusals
  // go to `refusals`, or to `onRefusal` (synchronously, in line order,
  // nothing logged) in the second form.
  static Values parse(platform::FileSystem& fs, const std::string& path, std::string_view home,
                      RefusalLog& refusals);
  static Values parse(platform::FileSystem& fs, const std::string& path, std::string_view home,
                      const RefusalAction& onRefusal);

  // The same over text the caller holds; `path` only labels refusals.
  static Values parseContents(std::string_view contents, std::string_view path,
                              std::string_view home, RefusalLog& refusals);
  static Values parseContents(std::string_view contents, std::string_view path,
                              std::string_view home, const RefusalAction& onRefusal);

  // The file's text: none when it cannot be opened (links are followed), is
  // not a regular file, holds more than kReadCap bytes, shrank while read or
  // is not valid UTF-8.
  static std::optional<std::string> readText(platform::FileSystem& fs, const std::string& path);

  // KLOVI_NOTES_DIR of the file (home-expanded), or none when absent or
  // empty. Refusals go to `refusals`.
  static std::optional<std::string> configuredNotesDir(platform::FileSystem& fs,
                                                       const std::string& configEnvPath,
                                                       std::string_view home, RefusalLog& refusals);

  // HOME of `env` when the key is present (also when empty); else the home
  // folder the system reports for the user (empty when it reports none).
  static std::string defaultHome(const std::map<std::string, std::string>& env,
                                 platform::Environment& system);

  // `home` without one trailing "/", then "/" and the rest, when `home` is
  // non-empty and `value` begins with "~/" or "$HOME/"; else `value`.
  static std::string expandLeadingHome(std::string_view value, std::string_view home);

  // Non-empty, first character A-Z or "_", every character A-Z, 0-9 or "_".
  static bool isValidKey(std::string_view key);

  // Space, tab, vertical tab, form feed or carriage return.
  static bool isSpace(char c);
};

}  // namespace klovi::library
