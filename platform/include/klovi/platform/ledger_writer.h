// platform::LedgerWriter: appends records to a ledger, an append-only file
// of one record per line. The byte format, and what happens to a torn last
// line, is described once in platform/FORMAT.md ("Ledger line").
//
// Every append takes the ledger file's own advisory lock (an exclusive
// flock) for the look at the torn tail, the cut and the write, so writers in
// several processes and threads may append to one ledger at once without a
// lock of their own. The lock belongs to each writer's own open file: two
// writers in one process exclude each other as writers in two processes do,
// and a writer that dies holding it lets go with its process. Readers
// (ledger_reader.h) take no lock.
//
// Threading: one LedgerWriter is not safe for concurrent use; distinct
// writers over the same ledger, in this process or others, are.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/platform/error.h"
#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::platform {

class LedgerWriter {
 public:
  // Opens the ledger at `path` for appending (and for the reading the tail
  // needs), creating it with `mode` when missing. Never follows a symbolic
  // link and never waits on a FIFO. A writer reopened on an existing ledger
  // carries on at its end; the folder is not created.
  // Errors: those of FileSystem::open (notFound for a missing folder, io
  // with code ELOOP for a symbolic link, io EISDIR for a folder, permission);
  // those of File::stat; notRegular when the path holds a FIFO or another
  // object that is not a regular file. `fs` must outlive the writer.
  [[nodiscard]] static std::expected<LedgerWriter, Error> open(FileSystem& fs,
                                                               const std::string& path,
                                                               std::uint32_t mode = 0600);

  // Appends `record` and a line feed with one write, after cutting a torn
  // tail left by a writer that died mid-line. Blocks while another writer
  // holds the ledger's lock, which it does only for the length of its own
  // append. Does not flush to stable storage.
  //
  // When the lock cannot be taken (the file system refuses flock), the
  // record is still appended, with a line feed before it when the ledger
  // ends in a torn tail, which is then kept rather than cut (FORMAT.md).
  //
  // Errors (the record is then not in the ledger):
  //   - invalidArgument when `record` holds a line feed; nothing is touched;
  //   - those of File::stat, File::readAt (looking at the tail) and
  //     File::truncate (cutting it); the ledger is left as it was;
  //   - those of File::write (noSpace for a full disk; io with code 0 for a
  //     write that made no progress); a torn tail was cut by then, and some
  //     leading bytes of the new line may be in the file as a torn tail of
  //     their own, which the next append cuts.
  [[nodiscard]] std::expected<void, Error> append(std::string_view record);

 private:
  explicit LedgerWriter(std::unique_ptr<File> file) : file_(std::move(file)) {}

  std::unique_ptr<File> file_;
};

}  // namespace klovi::platform
