#include "klovi/platform/ledger_writer.h"

#include <string_view>

#include "klovi/platform/try.h"

namespace klovi::platform {

namespace {

// A torn tail is normally a piece of one record, so it is looked for
// backwards from the end in blocks of this size.
constexpr std::size_t kTailBlock = 64 * 1024;

// The offset just past the last line feed among the file's first `size`
// bytes; 0 when there is none.
[[nodiscard]] std::expected<std::uint64_t, Error> wholeLinesEnd(File& file, std::uint64_t size) {
  // Nearly every ledger ends in a line feed: one byte tells.
  std::string last = KLOVI_TRY(file.readAt(size - 1, 1));
  if (last == "\n") return size;
  std::uint64_t end = size;
  while (end > 0) {
    const std::uint64_t start = end > kTailBlock ? end - kTailBlock : 0;
    std::string block = KLOVI_TRY(file.readAt(start, static_cast<std::size_t>(end - start)));
    const std::size_t feed = std::string_view(block).rfind('\n');
    if (feed != std::string_view::npos) return start + feed + 1;
    end = start;
  }
  return 0;
}

}  // namespace

std::expected<LedgerWriter, Error> LedgerWriter::open(FileSystem& fs, const std::string& path,
                                                      std::uint32_t mode) {
  auto file = KLOVI_TRY(fs.open(path, {.read = true,
                                       .append = true,
                                       .create = true,
                                       .noFollow = true,
                                       .nonBlocking = true,
                                       .mode = mode}));
  FileStatus status = KLOVI_TRY(file->stat());
  if (!status.isRegular()) return std::unexpected(Error::notRegular(path));
  return LedgerWriter(std::move(file));
}

std::expected<void, Error> LedgerWriter::append(std::string_view record) {
  if (record.find('\n') != std::string_view::npos) {
    return std::unexpected(
        Error::invalidArgument("a ledger record must not hold a line feed", file_->path()));
  }
  // Without the lock another writer's line may be under way at the end of
  // the file, indistinguishable from a torn one, so nothing may be cut. A
  // file system that refuses flock altogether (some network mounts) must
  // not cost the record, though: it is written anyway, after a line feed
  // that closes whatever the tail holds.
  const bool locked = file_->lock().has_value();
  auto written = [&]() -> std::expected<void, Error> {
    const FileStatus status = KLOVI_TRY(file_->stat());
    std::string line;
    line.reserve(record.size() + 2);
    if (status.size > 0) {
      const std::uint64_t whole = KLOVI_TRY(wholeLinesEnd(*file_, status.size));
      if (whole < status.size) {
        if (locked) {
          KLOVI_TRY(file_->truncate(whole));
        } else {
          line.push_back('\n');
        }
      }
    }
    line.append(record);
    line.push_back('\n');
    return file_->write(line);
  }();
  // The outcome of the append stands either way: a lock that will not come
  // off here is released when the descriptor closes with this writer.
  if (locked) (void)file_->unlock();
  return written;
}

}  // namespace klovi::platform
