// Decoding a file's lines on helper threads for a fold that must take them
// one at a time in file order. Decoding (UTF-8 repair, the JSON parse, the
// typed reading of the keys) is most of a fold's work and needs nothing
// from the lines before; the fold itself does. So lines are gathered into
// batches of a few MiB, each batch's lines are decoded by up to four
// helpers while the caller gathers the next batch and folds the one before,
// and the decoded lines reach the fold in the order they came. Private to
// the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "fold_storage.h"
#include "klovi/json/parser.h"

namespace klovi::library::internal {

// Work: default-constructible, one per helper and batch, with
//   using Record = ...;                        default-constructible
//   void decode(std::string_view line, Record&);   fills a fresh record
//   void clear();                              before a batch's first line
// A record may point into its Work, which stays untouched until the record
// has been handed over. Consume: callable as consume(Record&), which may
// move out of the record; when it is also callable as consume(Work&), it is
// called so after each part's records, and may take from the Work what
// they point into.
// The state a Work for JSON lines keeps: its parser, whose views last
// only until the next parse, and the arena its records' texts are copied
// into.
class JsonLineWork {
 public:
  void clear() { texts_.clear(); }
  // Hands the texts of the records decoded since clear() to `keeper`, so
  // that a fold can keep views of them without a copy.
  void handTextsTo(TextArena& keeper) { keeper.adopt(std::move(texts_)); }

 protected:
  json::Parser decoder_;
  TextArena texts_;
};

template <typename Work, typename Consume>
class BatchedDecoder {
 public:
  explicit BatchedDecoder(Consume consume) : consume_(std::move(consume)) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    helpers_ = std::min<std::size_t>(kMaxHelpers, cores);
    for (Batch& batch : batches_) {
      for (std::size_t i = 0; i < helpers_; ++i) batch.parts.push_back(std::make_unique<Part>());
      // Grown once: growing by doubling would copy the batch and fault in
      // its pages twice. Pages never written cost nothing.
      batch.bytes.reserve(kBatchBytes + kBatchBytes / 4);
    }
  }
  // Waits for the helpers; what was not handed over is dropped.
  ~BatchedDecoder() {
    for (Batch& batch : batches_) join(batch);
  }
  BatchedDecoder(const BatchedDecoder&) = delete;
  BatchedDecoder& operator=(const BatchedDecoder&) = delete;

  // Takes a copy of `line`; its record is handed over later, in order.
  void add(std::string_view line) {
    Batch& batch = batches_[filling_];
    batch.lines.emplace_back(batch.bytes.size(), line.size());
    batch.bytes.append(line);
    if (batch.bytes.size() >= kBatchBytes) {
      start(batch);
      filling_ = 1 - filling_;
      handOver(batches_[filling_]);  // the batch before, decoded meanwhile
    }
  }

  // Decodes what is left and hands every record over.
  void finish() {
    Batch& last = batches_[filling_];
    Batch& before = batches_[1 - filling_];
    if (!last.lines.empty()) start(last);
    handOver(before);
    handOver(last);
  }

 private:
  static constexpr std::size_t kMaxHelpers = 4;
  static constexpr std::size_t kBatchBytes = 4 * 1024 * 1024;
  // A helper is worth its start only for this many bytes of lines.
  static constexpr std::size_t kBytesPerHelper = 128 * 1024;

  using Record = typename Work::Record;
  struct Part {
    Work work;
    std::vector<Record> records;
    std::size_t first = 0;  // the batch's lines [first, last)
    std::size_t last = 0;
  };
  struct Batch {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // offset, length
    std::vector<std::unique_ptr<Part>> parts;
    std::vector<std::jthread> running;
    std::size_t used = 0;  // parts given lines
  };

  static void decode(const Batch& batch, Part& part) {
    part.work.clear();
    part.records.clear();
    part.records.resize(part.last - part.first);
    for (std::size_t i = part.first; i < part.last; ++i) {
      const auto [offset, length] = batch.lines[i];
      part.work.decode(std::string_view(batch.bytes).substr(offset, length),
                       part.records[i - part.first]);
    }
  }

  void start(Batch& batch) {
    const std::size_t count =
        std::clamp<std::size_t>(batch.bytes.size() / kBytesPerHelper, 1, helpers_);
    const std::size_t lines = batch.lines.size();
    batch.used = 0;
    if (count == 1) {
      // A small file, or a short last batch: a helper would only be waited
      // for.
      Part& part = *batch.parts[0];
      part.first = 0;
      part.last = lines;
      batch.used = 1;
      decode(batch, part);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      Part& part = *batch.parts[i];
      part.first = lines * i / count;
      part.last = lines * (i + 1) / count;
      ++batch.used;
      try {
        batch.running.emplace_back([&batch, &part] { decode(batch, part); });
      } catch (const std::system_error&) {
        decode(batch, part);  // no thread to be had: decode it here
      }
    }
  }

  static void join(Batch& batch) {
    for (std::jthread& helper : batch.running) helper.join();
    batch.running.clear();
  }

  void handOver(Batch& batch) {
    join(batch);
    for (std::size_t i = 0; i < batch.used; ++i) {
      Part& part = *batch.parts[i];
      for (Record& record : part.records) consume_(record);
      if constexpr (std::is_invocable_v<Consume&, Work&>) consume_(part.work);
    }
    batch.used = 0;
    batch.lines.clear();
    batch.bytes.clear();
  }

  Consume consume_;
  std::size_t helpers_ = 1;
  Batch batches_[2];
  int filling_ = 0;
};

}  // namespace klovi::library::internal
