// TextVerbError: why one of the engine's text verbs (format, the note
// verbs, the artifact verbs) could not do its work.
//
// A plain value; safe to copy between threads.
#pragma once

#include <string>

namespace klovi::engine {

struct TextVerbError {
  enum class Kind {
    kRead,    // a file could not be opened, read, or is not a regular file
    kDecode,  // the bytes are not the document they should be
    kWrite,   // a file could not be written
    kEncode,  // a value could not be encoded
  };

  Kind kind = Kind::kRead;
  // For people; printed after the verb's prefix. May change.
  std::string message;

  const std::string& description() const { return message; }
};

}  // namespace klovi::engine
