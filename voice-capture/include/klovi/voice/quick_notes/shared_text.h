// SharedText: an immutable text whose copies share its bytes. The inbox's
// rows are values that the window copies, flattens and hands to background
// work, and a load makes 50,000 of them: with a string of its own each, a
// load spends more on making and freeing three strings a row than on
// reading the store. A text either holds a copy of its own (made from any
// string) or lies in a batch of bytes made once for many texts (a load's
// ids, paths and month-file texts); a batch lives until its last text goes.
//
// Threading: a text is a value; copies may be used and dropped on any
// thread (the count of a batch's users is atomic).
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::voice {

class SharedText {
 public:
  // What a batch of texts points into: the buffers it was given, kept
  // whole until the batch's last text is dropped.
  class Batch;

  SharedText() noexcept = default;
  SharedText(std::string_view text);  // NOLINT: a text converts as a string does
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept;
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText();

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  // Against anything that reads as a string (an exact match, so a literal
  // is compared, not first made into a text of its own).
  template <typename T>
  requires(!std::same_as<T, SharedText> &&
           std::convertible_to<const T&, std::string_view>) friend bool
  operator==(const SharedText& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  struct Owner;
  friend class Batch;
  SharedText(const char* data, std::size_t size, Owner* owner) noexcept
      : data_(data), size_(size), owner_(owner) {}
  void release() noexcept;

  const char* data_ = "";
  std::size_t size_ = 0;
  Owner* owner_ = nullptr;  // none: the empty text
};

class SharedText::Batch {
 public:
  // `uses`: how many texts at most the batch will hand out, counted once
  // here so that each text made costs no count of its own.
  Batch(std::vector<std::string> buffers, std::size_t uses);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The batch's buffers, in the order given; they never move while the
  // batch or any of its texts lives.
  const std::vector<std::string>& buffers() const noexcept;

  // A text of `view`, which must lie within one of the buffers. Past the
  // uses counted at construction, each costs a count of its own.
  SharedText text(std::string_view view) noexcept;

  // Texts of the batch for another thread to make: a share takes `uses` of
  // the uses counted (counting more when fewer are left) and makes texts
  // as the batch does, apart from it and from other shares. It may outlive
  // the batch.
  class Share {
   public:
    Share(Share&& other) noexcept;
    Share& operator=(Share&&) = delete;
    ~Share();
    SharedText text(std::string_view view) noexcept;

   private:
    friend class Batch;
    Share(Owner* owner, std::size_t uses) noexcept : owner_(owner), left_(uses) {}
    Owner* owner_;
    std::size_t left_;
  };
  Share share(std::size_t uses) noexcept;

 private:
  Owner* owner_;
  std::size_t left_;
};

}  // namespace klovi::voice
