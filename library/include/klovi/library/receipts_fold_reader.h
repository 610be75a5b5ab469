// library::ReceiptsFoldReader: folds the receipts journal
// <state>/delivery/receipts.jsonl into at most one DeliveryJoin per artifact
// id, reading without the delivery lock and tolerating every line it cannot
// use. The journal's writer and record format belong to delivery-core
// (delivery-core/FORMAT.md); this reader takes only the keys it needs.
//
// It never writes, logs or reports an error: whatever cannot be read simply
// yields fewer joins.
//
// Threading: holds only its path; calls may run on any thread at once, also
// while the router appends (a line still being written is skipped). A load
// decodes on up to four helper threads of its own, joined before it returns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "klovi/library/delivery_joins.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

class ReceiptsFoldReader {
 public:
  static constexpr std::uint64_t kReadCap = 67'108'864;

  // The joins as values, keyed by artifact id.
  using Joins = std::map<std::string, DeliveryJoin>;

  // `fs` must outlive the reader.
  ReceiptsFoldReader(platform::FileSystem& fs, std::string stateDir);

  const std::string& path() const { return path_; }

  // The joins of the journal, one per artifact id. Empty when the journal
  // is missing, a symbolic link, not a regular file, above kReadCap, fails
  // part-way or grows past kReadCap while read. A line feed right after a
  // carriage return does not end a line; a last piece without a line feed
  // is no line.
  DeliveryJoins load() const;
  // The same, as values.
  Joins loadJoins() const { return load().toMap(); }

  // The same fold over lines held in memory, in file order, without a cap.
  static DeliveryJoins fold(const std::vector<std::string>& lines);
  static Joins foldJoins(const std::vector<std::string>& lines) { return fold(lines).toMap(); }

 private:
  platform::FileSystem& fs_;
  std::string path_;
};

}  // namespace klovi::library
