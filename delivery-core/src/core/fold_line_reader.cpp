#include "core/fold_line_reader.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "klovi/json/utf8.h"
#include "klovi/platform/ledger_reader.h"

namespace klovi::delivery::internal {

namespace {

// The ledger is read in batches of about a quarter of its size, between
// kMinBatchBytes and kBatchBytes, through two reused buffers, so that even a
// short ledger is decoded while the rest of it is read; the lines of a batch
// are decoded by up to kMaxThreads helper threads, one per kBytesPerThread
// at least.
constexpr size_t kBatchBytes = 4 * 1024 * 1024;
constexpr size_t kMinBatchBytes = 512 * 1024;
constexpr size_t kMaxThreads = 4;
constexpr size_t kBytesPerThread = 128 * 1024;
// Room past a full batch for the block that fills it.
constexpr size_t kBlockRoom = 256 * 1024;

// One non-blank line of a batch and what it read as; texts are stretches
// of its worker's arena.
struct Entry {
  uint32_t start = 0;  // in the batch
  uint32_t length = 0;
  bool vouched = false;
  DeliveryStatus status = DeliveryStatus::intent;
  int64_t attempt = 1;
  int64_t attemptedAt = 0;
  uint32_t receiptId = 0;
  uint32_t artifactId = 0;
  uint32_t profileId = 0;
  uint32_t receiptIdLength = 0;
  uint32_t artifactIdLength = 0;
  uint32_t profileIdLength = 0;
};

// Splits and decodes one stretch of a batch.
struct Worker {
  ReceiptLineDecoder decoder;
  std::string arena;
  std::string repaired;
  std::vector<Entry> entries;

  uint32_t keep(std::string_view text) {
    const auto at = static_cast<uint32_t>(arena.size());
    arena.append(text);
    return at;
  }

  // Reads the lines of batch[begin, end), where begin starts a line and
  // end follows a line feed (or is the batch's end).
  void read(std::string_view batch, size_t begin, size_t end) {
    arena.clear();
    entries.clear();
    const bool valid = json::isValidUtf8(batch.substr(begin, end - begin));
    FoldFields fields;
    for (size_t start = begin; start < end;) {
      size_t stop = batch.find('\n', start);
      if (stop == std::string_view::npos || stop > end) stop = end;
      std::string_view text = batch.substr(start, stop - start);
      Entry& e = entries.emplace_back();
      e.start = static_cast<uint32_t>(start);
      e.length = static_cast<uint32_t>(stop - start);
      start = stop + 1;
      if (!valid && !json::isValidUtf8(text)) {
        repaired = json::repairedUtf8(text);
        text = repaired;
      }
      if (isBlank(text)) {
        entries.pop_back();
        continue;
      }
      e.vouched = decoder.foldFields(text, fields);
      if (!e.vouched) continue;
      e.status = fields.status;
      e.attempt = fields.attempt;
      e.attemptedAt = fields.attemptedAt;
      e.receiptId = keep(fields.receiptId);
      e.receiptIdLength = static_cast<uint32_t>(fields.receiptId.size());
      e.artifactId = keep(fields.artifactId);
      e.artifactIdLength = static_cast<uint32_t>(fields.artifactId.size());
      e.profileId = keep(fields.profileId);
      e.profileIdLength = static_cast<uint32_t>(fields.profileId.size());
    }
  }
};

size_t threadCount() {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(kMaxThreads, cores);
}

// Decodes batches on helper threads while the calling thread reads the
// next batch, then hands each batch's lines to the sink in order.
class BatchReader {
 public:
  explicit BatchReader(FoldLineSink& sink) : sink_(sink) {
    for (size_t i = 0; i < kMaxThreads; ++i) workers_.push_back(std::make_unique<Worker>());
  }
  ~BatchReader() { join(); }

  // Starts decoding `batch` (whose first byte stands at file offset
  // `offset`; it must stay unchanged until finish()).
  void start(std::string_view batch, uint64_t offset) {
    batch_ = batch;
    offset_ = offset;
    const size_t threads = std::clamp<size_t>(batch.size() / kBytesPerThread, 1, threadCount());
    used_ = 0;
    size_t begin = 0;
    for (size_t t = 0; t < threads && begin < batch.size(); ++t) {
      size_t end = batch.size();
      if (t + 1 < threads) {
        // Each stretch ends just after a line feed, so no line is split.
        end = std::min(batch.size(), begin + batch.size() / threads);
        const size_t feed = batch.find('\n', end == 0 ? 0 : end - 1);
        end = feed == std::string_view::npos ? batch.size() : feed + 1;
      }
      Worker* worker = workers_[t].get();
      ++used_;
      try {
        helpers_.emplace_back([worker, batch, begin, end] { worker->read(batch, begin, end); });
      } catch (const std::system_error&) {
        worker->read(batch, begin, end);  // no thread to be had: read it here
      }
      begin = end;
    }
  }

  // Waits for the batch started last and hands its lines over.
  void finish() {
    join();
    for (size_t t = 0; t < used_; ++t) {
      const Worker& worker = *workers_[t];
      const std::string_view arena(worker.arena);
      for (const Entry& e : worker.entries) {
        if (e.vouched) {
          const FoldFields fields{arena.substr(e.receiptId, e.receiptIdLength),
                                  arena.substr(e.artifactId, e.artifactIdLength),
                                  arena.substr(e.profileId, e.profileIdLength),
                                  e.status,
                                  e.attempt,
                                  e.attemptedAt};
          sink_.vouched(fields, offset_ + e.start, e.length);
          continue;
        }
        std::string_view text = batch_.substr(e.start, e.length);
        std::string repaired;
        if (!json::isValidUtf8(text)) {
          repaired = json::repairedUtf8(text);
          text = repaired;
        }
        sink_.other(Line{text, offset_ + e.start, e.length});
      }
    }
    used_ = 0;
  }

 private:
  void join() {
    for (std::jthread& helper : helpers_) helper.join();
    helpers_.clear();
  }

  FoldLineSink& sink_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::jthread> helpers_;
  std::string_view batch_;
  uint64_t offset_ = 0;
  size_t used_ = 0;
};

}  // namespace

std::expected<void, DeliveryError> readFoldLines(const OpenLedger& ledger, const std::string& path,
                                                 FoldLineSink& sink) {
  if (!ledger.file) return {};
  // Two buffers: helpers decode one while this thread fills the other. The
  // ledger reader hands over whole lines only, so every batch ends at a line
  // feed and the torn tail never reaches a batch. The reader is made after
  // the buffers so that, on a failed read, its helpers are joined before the
  // bytes they read go away.
  std::string buffers[2];
  BatchReader reader(sink);
  // Grown once to its full size: growing by doubling would copy the batch
  // and fault in twice its pages.
  const size_t batchBytes =
      static_cast<size_t>(std::clamp<uint64_t>(ledger.readable() / 4, kMinBatchBytes, kBatchBytes));
  const size_t batchRoom =
      static_cast<size_t>(std::min<uint64_t>(ledger.readable(), batchBytes + kBlockRoom));
  buffers[0].reserve(batchRoom);
  int filling = 0;
  bool pending = false;  // a batch is being decoded
  uint64_t offset = 0;   // of the first byte of the batch being filled
  auto flush = [&] {
    if (pending) reader.finish();
    pending = false;
  };
  auto start = [&] {
    std::string& batch = buffers[filling];
    flush();
    reader.start(batch, offset);
    pending = true;
    filling = 1 - filling;
    buffers[filling].clear();
    buffers[filling].reserve(batchRoom);
  };
  KLOVI_TRY(forEachBlock(ledger, path, [&](const platform::LedgerBlock& block) {
    std::string& batch = buffers[filling];
    if (batch.empty()) offset = block.offset;
    batch.append(block.bytes);
    if (batch.size() >= batchBytes) start();
  }));
  if (!buffers[filling].empty()) start();
  flush();
  return {};
}

}  // namespace klovi::delivery::internal
