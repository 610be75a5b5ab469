#include "klovi/voice/quick_notes/shared_text.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace klovi::voice {

struct SharedText::Owner {
  std::atomic<std::size_t> uses;
  std::vector<std::string> buffers;
};

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  std::vector<std::string> buffers;
  buffers.emplace_back(text);
  owner_ = new Owner{1, std::move(buffers)};
  data_ = owner_->buffers.front().data();
  size_ = text.size();
}

SharedText::SharedText(const SharedText& other) noexcept
    : data_(other.data_), size_(other.size_), owner_(other.owner_) {
  if (owner_ != nullptr) owner_->uses.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(SharedText&& other) noexcept
    : data_(std::exchange(other.data_, "")),
      size_(std::exchange(other.size_, 0)),
      owner_(std::exchange(other.owner_, nullptr)) {}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (this != &other) {
    SharedText copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, "");
    size_ = std::exchange(other.size_, 0);
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

SharedText::~SharedText() { release(); }

void SharedText::release() noexcept {
  // The last user frees; its reads of the bytes must come before the free,
  // whichever thread made the other users' last reads.
  if (owner_ != nullptr && owner_->uses.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete owner_;
  }
  owner_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

// The batch holds one use of its own besides the `uses` counted ahead for
// its texts; it gives back what it did not hand out when it goes.
SharedText::Batch::Batch(std::vector<std::string> buffers, std::size_t uses)
    : owner_(new Owner{uses + 1, std::move(buffers)}), left_(uses) {}

SharedText::Batch::~Batch() {
  const std::size_t unused = left_ + 1;
  if (owner_->uses.fetch_sub(unused, std::memory_order_acq_rel) == unused) delete owner_;
}

const std::vector<std::string>& SharedText::Batch::buffers() const noexcept {
  return owner_->buffers;
}

SharedText SharedText::Batch::text(std::string_view view) noexcept {
  if (left_ > 0) {
    --left_;
  } else {
    owner_->uses.fetch_add(1, std::memory_order_relaxed);
  }
  return SharedText(view.data(), view.size(), owner_);
}

SharedText::Batch::Share SharedText::Batch::share(std::size_t uses) noexcept {
  const std::size_t taken = std::min(uses, left_);
  left_ -= taken;
  if (uses > taken) owner_->uses.fetch_add(uses - taken, std::memory_order_relaxed);
  return Share(owner_, uses);
}

SharedText::Batch::Share::Share(Share&& other) noexcept
    : owner_(other.owner_), left_(std::exchange(other.left_, 0)) {}

// The uses a share did not hand out go back; the last of them frees the
// bytes when the batch and every text are gone already.
SharedText::Batch::Share::~Share() {
  if (left_ > 0 && owner_->uses.fetch_sub(left_, std::memory_order_acq_rel) == left_) {
    delete owner_;
  }
}

SharedText SharedText::Batch::Share::text(std::string_view view) noexcept {
  if (left_ > 0) {
    --left_;
  } else {
    owner_->uses.fetch_add(1, std::memory_order_relaxed);
  }
  return SharedText(view.data(), view.size(), owner_);
}

}  // namespace klovi::voice
