// SpeechModelReader: the speech model file as whisper.cpp's loader reads it,
// from the platform's file. The header fields come in order, one small read
// each; a large read (a tensor's weights, up to tens of megabytes) is split
// among a few threads, each reading its part straight into place. Most of a
// large model's load is the kernel handing out and filling fresh pages for
// the weights, which one thread does at a fraction of what a few do at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "klovi/platform/file.h"
#include "whisper.h"

namespace klovi::engine::internal {

class SpeechModelReader {
 public:
  // Reads `file` from its start. `threads` (at least 1) read a large read's
  // parts at once.
  SpeechModelReader(std::unique_ptr<platform::File> file, unsigned threads);

  // The next `into.size()` bytes of the file, in place; gives how many were
  // read. A read that comes up short (end of file, or an error, which
  // error() then keeps) sets atEnd(), as a stream's end-of-file flag.
  std::size_t read(std::span<char> into);
  bool atEnd() const { return atEnd_; }
  // The first read error, as the file reported it.
  const std::optional<std::string>& error() const { return error_; }

  // whisper.cpp's loader over this reader (which must outlive it); its
  // close does nothing, the file closes with the reader.
  whisper_model_loader loader();

  // Reads of at least this many bytes are split among the threads.
  static constexpr std::size_t kSplitBytes = std::size_t{1} << 20;

 private:
  // Reads `into` from `offset` on this thread: gives how many bytes, and
  // keeps the first error.
  std::size_t readPart(std::uint64_t offset, std::span<char> into);

  std::unique_ptr<platform::File> file_;
  unsigned threads_;
  std::uint64_t offset_ = 0;
  bool atEnd_ = false;
  std::optional<std::string> error_;
  std::mutex errorMutex_;
};

}  // namespace klovi::engine::internal
