// menubar::readSmallRegularFile: the one reader of the other programs'
// status files. It never waits and never follows a link: opened
// non-blocking, without following a final symbolic link and close-on-exec,
// it takes only a regular file of at most the given size, so a FIFO, a
// device or a link planted in the state directory reads as nothing and can
// never stall the poll.
//
// Threading: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "klovi/platform/file_system.h"

namespace klovi::menubar {

enum class Utf8Policy {
  // Invalid sequences become U+FFFD.
  repair,
  // A file that is not valid UTF-8 reads as nothing.
  require,
};

// The text of the regular file `path`; none when it cannot be opened, is
// no regular file (a symbolic link, a FIFO, a folder), is larger than
// `maxBytes` (exactly `maxBytes` is read), or gives fewer bytes than its
// size when read (it shrank). A file that grows while read is read up to
// its size at opening.
std::optional<std::string> readSmallRegularFile(platform::FileSystem& fs, const std::string& path,
                                                std::size_t maxBytes,
                                                Utf8Policy utf8 = Utf8Policy::repair);

}  // namespace klovi::menubar
