// voice::ArmedControl: the application's end of an armed klovi-recorder's two
// named pipes. It creates `go` and `status` in a private folder, holds both
// open for reading and writing (so the recorder's non-blocking open finds a
// reader and "go" never lacks one), reads the status pipe into a bounded
// queue of lines, hands lines to one waiting reader with a time-out, writes
// the one command "go", and closes everything. The recorder's side and the
// line words: recorder/FORMAT.md, "The armed pipes".
//
// Bounds on the status pipe: reads of at most 512 bytes; a line of at most
// 256 bytes before its line feed; at most 256 bytes pending without one; at
// most 16 lines queued. Passing any bound closes the control, with
// "[quicknote] ArmedControl: status pipe exceeded its bounds — closing" on
// standard error; lines queued before stay readable.
//
// Threading: every call may come from any thread, and close() also from the
// control's own reader thread. The owner makes at most one nextLine() wait
// at a time. The reader thread reads outside the lock from its own
// own descriptor, so close() never closes a descriptor a read uses.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "klovi/platform/file_system.h"

namespace klovi::voice {

struct ArmedControlError {
  enum class Kind { mkfifoFailed, openFailed };
  // The errno given when a pipe's path holds something that is not a FIFO
  // (the number callers know as "inappropriate file type").
  static constexpr int kNotAFifo = 79;

  Kind kind = Kind::mkfifoFailed;
  std::string path;
  int error = 0;  // errno, or kNotAFifo

  static ArmedControlError mkfifoFailed(std::string path, int error) {
    return {Kind::mkfifoFailed, std::move(path), error};
  }
  static ArmedControlError openFailed(std::string path, int error) {
    return {Kind::openFailed, std::move(path), error};
  }
  bool operator==(const ArmedControlError&) const = default;
  // One line for a log: the case, the path and the system's message.
  std::string toString() const;
};

class ArmedControl {
 public:
  // Creates `<directory>/go` and `<directory>/status` (mode 0600) and opens
  // the application's ends. `mkfifoFailed` when either pipe cannot be made
  // (a file already there is left alone); `openFailed` when opening, the FIFO
  // check, duplicating or making a descriptor non-blocking fails. On failure
  // the pipes this call made are removed and nothing stays open.
  // Requires: `directory` exists; `fs` outlives the control. Does not block.
  [[nodiscard]] static std::expected<std::shared_ptr<ArmedControl>, ArmedControlError> create(
      platform::FileSystem& fs, const std::filesystem::path& directory);

  ArmedControl(const ArmedControl&) = delete;
  ArmedControl& operator=(const ArmedControl&) = delete;
  // A control still open writes "[quicknote] ArmedControl deinit closed live
  // descriptors — an owner forgot close()" to standard error and closes.
  ~ArmedControl();

  // The oldest queued status line (without its line feed; invalid UTF-8
  // replaced). With none queued, blocks up to `timeoutSeconds` for one: a
  // positive finite value, cut to 3600; any other counts as 0. None on
  // time-out, and once closed with the queue empty. close() during the wait
  // ends it with none.
  std::optional<std::string> nextLine(double timeoutSeconds);

  // Writes "go" and a line feed in one non-blocking write. False when closed
  // or when the whole command was not written.
  bool writeGo();

  // Closes the pipes, stops the reader, removes both pipes and wakes a
  // waiting nextLine() with none. Any thread, any number of times; the work
  // is done once. Off the reader thread it waits at most one second for the
  // reader to stop (past that it logs and goes on; the reader's descriptor
  // closes when it stops).
  void close();

  // True once close() began (by the owner, by destruction or by a passed
  // bound); never false again.
  bool isClosed() const;

  const std::filesystem::path& goPath() const { return goPath_; }
  const std::filesystem::path& statusPath() const { return statusPath_; }

  struct State;  // shared with the reader thread

 private:
  ArmedControl(platform::FileSystem& fs, std::filesystem::path directory);

  std::filesystem::path goPath_;
  std::filesystem::path statusPath_;
  std::shared_ptr<State> state_;
};

}  // namespace klovi::voice
