#include "klovi/platform/ledger_reader.h"

#include <algorithm>
#include <cstring>

#include "klovi/platform/try.h"

namespace klovi::platform {

namespace {

// Ledgers are read in pieces of about this size: a whole-ledger buffer (up
// to tens of MiB of fresh pages per read) costs more in page faults than
// the decoding it feeds.
constexpr std::size_t kBlockBytes = 256 * 1024;

}  // namespace

LedgerReader::LedgerReader(File& file, std::uint64_t size, LedgerWindow window) : file_(&file) {
  if (window.fromEnd) {
    start_ = size > window.maxBytes ? size - window.maxBytes : 0;
    end_ = size;
  } else {
    start_ = 0;
    end_ = std::min(size, window.maxBytes);
  }
  next_ = start_;
}

std::expected<void, Error> LedgerReader::skipCutFirstLine() {
  if (start_ == 0) return {};
  // The window starts on a line of its own only when the byte before it is
  // a line feed; otherwise everything up to the first line feed belongs to
  // a line the window cut.
  std::uint64_t at = start_ - 1;
  while (at < end_) {
    const std::string piece = KLOVI_TRY(file_->readAt(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, end_ - at))));
    if (piece.empty()) break;
    const std::size_t feed = piece.find('\n');
    if (feed != std::string::npos) {
      next_ = at + feed + 1;
      return {};
    }
    at += piece.size();
  }
  next_ = end_;
  return {};
}

std::expected<bool, Error> LedgerReader::readBlock(LedgerBlock* block) {
  if (!started_) {
    started_ = true;
    KLOVI_TRY(skipCutFirstLine());
  }
  std::size_t want = kBlockBytes;
  while (next_ < end_) {
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(want, end_ - next_));
    buffer_ = KLOVI_TRY(file_->readAt(next_, asked));
    const std::size_t feed = std::string_view(buffer_).rfind('\n');
    if (feed == std::string_view::npos) {
      // What is left is the torn tail, the line the window's end cut, or
      // the remains of a ledger cut short under the reader.
      if (buffer_.size() < asked || next_ + asked >= end_) break;
      want = asked * 2;  // a line longer than a block: read it whole
      continue;
    }
    // The block ends at its last line feed; the next one starts on the line
    // this one cut, which is read again rather than carried over.
    block->bytes = std::string_view(buffer_).substr(0, feed + 1);
    block->offset = next_;
    next_ += feed + 1;
    return true;
  }
  next_ = end_;
  return false;
}

std::expected<bool, Error> LedgerReader::readLine(LedgerLine* line) {
  for (;;) {
    if (restAt_ == restEnd_) {
      LedgerBlock block;
      if (!KLOVI_TRY(readBlock(&block))) return false;
      restAt_ = static_cast<std::size_t>(block.bytes.data() - buffer_.data());
      restEnd_ = restAt_ + block.bytes.size();
      restOffset_ = block.offset;
    }
    // memchr runs vectorised; a find over a string_view may not. Every
    // block ends in a line feed, so one is always found.
    const char* at = buffer_.data() + restAt_;
    const auto* feed = static_cast<const char*>(std::memchr(at, '\n', restEnd_ - restAt_));
    const auto length = static_cast<std::size_t>(feed - at);
    const LedgerLine found{std::string_view(at, length), restOffset_};
    restAt_ += length + 1;
    restOffset_ += length + 1;
    if (length == 0) continue;
    *line = found;
    return true;
  }
}

}  // namespace klovi::platform
