// Storage for the folds, which keep a little of each of hundreds of
// thousands of lines until their rows or joins are made: entries that stay
// in place in large chunks, and texts copied into large blocks, so that
// keeping a line costs no allocation of its own and the fold is freed a
// chunk at a time. Private to the library.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace klovi::library::internal {

// Append-only; an entry stays at its address until the list is destroyed.
// Requires: T is default-constructible.
template <typename T>
class ChunkedList {
 public:
  // A new default entry at the end.
  T& emplace_back() {
    if (chunks_.empty() || used_ == kPerChunk) {
      chunks_.push_back(std::make_unique<T[]>(kPerChunk));
      used_ = 0;
    }
    return chunks_.back()[used_++];
  }

  std::size_t size() const {
    return chunks_.empty() ? 0 : (chunks_.size() - 1) * kPerChunk + used_;
  }

  // Calls `visit(entry)` for each entry, in the order they were added.
  template <typename Visit>
  void forEach(Visit&& visit) {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      const std::size_t count = c + 1 == chunks_.size() ? used_ : kPerChunk;
      for (std::size_t i = 0; i < count; ++i) visit(chunks_[c][i]);
    }
  }

 private:
  static constexpr std::size_t kPerChunk = 1024;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t used_ = 0;
};

// Copies of texts, valid until the arena is destroyed.
class TextArena {
 public:
  // Forgets every text; the views handed out before dangle.
  void clear() {
    blocks_.clear();
    at_ = nullptr;
    room_ = 0;
  }

  // Takes over `other`'s texts, which stay where they are and live as long
  // as this arena; `other` is left empty.
  void adopt(TextArena&& other) {
    for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
    other.clear();
  }

  std::string_view keep(std::string_view text) {
    if (text.size() > room_) {
      const std::size_t size = text.size() > kBlock ? text.size() : kBlock;
      blocks_.emplace_back(new char[size]);
      at_ = blocks_.back().get();
      room_ = size;
    }
    if (!text.empty()) std::memcpy(at_, text.data(), text.size());
    const std::string_view kept(at_, text.size());
    at_ += text.size();
    room_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace klovi::library::internal
