// library::BoundedDirectory: a folder listing with a hard cap on the entries
// examined, used for every listing of a state-folder folder (in-flight
// status files, run files, saved copies), so a folder flooded with entries
// never stalls a caller.
//
// Threading: stateless; call from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/file_system.h"

namespace klovi::library {

class BoundedDirectory {
 public:
  BoundedDirectory() = delete;

  struct Listing {
    std::vector<std::string> names;  // in the file system's order, unsorted
    bool complete = false;           // every entry of the folder was examined

    friend bool operator==(const Listing&, const Listing&) = default;
  };

  // The names in `folder` that `accept` takes, "." and ".." never included,
  // examining at most `limit` entries ("." and ".." and rejected names
  // count) and collecting at most `keepingAtMost` names. Names are UTF-8,
  // invalid sequences replaced by U+FFFD. The folder is opened without
  // following a symbolic link in its last component and read from that
  // descriptor.
  // `complete` is true only when the end of the folder was reached without
  // a read error and before either cap stopped the reading (a stop at a cap
  // gives false even when nothing was left), or when the folder does not
  // exist (no names). A link, a non-folder, an unreadable folder or a
  // `limit` below 1 give no names and false.
  static Listing listing(platform::FileSystem& fs, const std::string& folder, std::size_t limit,
                         std::size_t keepingAtMost,
                         const std::function<bool(std::string_view name)>& accept);

  // listing(fs, folder, limit, limit, every name).names.
  static std::vector<std::string> names(platform::FileSystem& fs, const std::string& folder,
                                        std::size_t limit);
};

}  // namespace klovi::library
