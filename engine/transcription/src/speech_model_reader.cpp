#include "speech_model_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace klovi::engine::internal {
namespace {

std::size_t pageSize() {
  static const std::size_t size = [] {
    const long got = ::sysconf(_SC_PAGESIZE);
    return got > 0 ? static_cast<std::size_t>(got) : std::size_t{4096};
  }();
  return size;
}

// Faults in the whole pages of `into` at once: the read's copy would take
// them one at a time, each under the process's address-space lock, which
// the readers then contend for. Only speed rides on it: a kernel without
// the call (before Linux 5.14) refuses it and the read faults as usual.
void populateForWriting(std::span<char> into) {
#ifdef MADV_POPULATE_WRITE
  const std::size_t page = pageSize();
  const auto begin = (reinterpret_cast<std::uintptr_t>(into.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(into.data()) + into.size()) / page * page;
  if (end > begin) {
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#else
  (void)into;
#endif
}

}  // namespace

SpeechModelReader::SpeechModelReader(std::unique_ptr<platform::File> file, unsigned threads)
    : file_(std::move(file)), threads_(std::max(threads, 1u)) {}

std::size_t SpeechModelReader::readPart(std::uint64_t offset, std::span<char> into) {
  populateForWriting(into);
  auto got = file_->readAtInto(offset, into);
  if (got) return *got;
  std::lock_guard<std::mutex> lock(errorMutex_);
  if (!error_) error_ = got.error().toString();
  return 0;
}

std::size_t SpeechModelReader::read(std::span<char> into) {
  if (atEnd_ || into.empty()) return 0;
  std::size_t done = 0;
  if (into.size() < kSplitBytes || threads_ == 1) {
    done = readPart(offset_, into);
  } else {
    // The parts meet at page boundaries of the destination, so that no two
    // readers fault in the same page.
    const std::size_t page = pageSize();
    const auto base = reinterpret_cast<std::uintptr_t>(into.data());
    const std::size_t share = into.size() / threads_;
    std::vector<std::size_t> starts = {0};
    for (unsigned i = 1; i < threads_; ++i) {
      const std::uintptr_t at = (base + i * share + page - 1) / page * page;
      const std::size_t start = std::min<std::size_t>(at - base, into.size());
      if (start > starts.back() && start < into.size()) starts.push_back(start);
    }
    starts.push_back(into.size());
    const std::size_t parts = starts.size() - 1;
    auto piece = [&](std::size_t i) { return into.subspan(starts[i], starts[i + 1] - starts[i]); };
    std::vector<std::size_t> got(parts, 0);
    std::vector<std::thread> readers;
    readers.reserve(parts);
    for (std::size_t i = 1; i < parts; ++i) {
      const std::uint64_t at = offset_ + starts[i];
      try {
        readers.emplace_back([this, &got, i, at, part = piece(i)] { got[i] = readPart(at, part); });
      } catch (const std::system_error&) {
        // No thread to be had: this thread reads that part too.
        got[i] = readPart(at, piece(i));
      }
    }
    got[0] = readPart(offset_, piece(0));
    for (std::thread& reader : readers) reader.join();
    // The bytes read are the run of whole parts from the start: a part
    // after a short one lies past the end of the file.
    for (std::size_t i = 0; i < parts; ++i) {
      done += got[i];
      if (got[i] < starts[i + 1] - starts[i]) break;
    }
  }
  offset_ += done;
  if (done < into.size()) atEnd_ = true;
  return done;
}

whisper_model_loader SpeechModelReader::loader() {
  whisper_model_loader out{};
  out.context = this;
  out.read = [](void* context, void* output, std::size_t size) {
    return static_cast<SpeechModelReader*>(context)->read(
        std::span<char>(static_cast<char*>(output), size));
  };
  out.eof = [](void* context) { return static_cast<SpeechModelReader*>(context)->atEnd(); };
  out.close = [](void*) {};
  return out;
}

}  // namespace klovi::engine::internal
