// NotionJSON: the value every Notion request body is built from, and the
// writer that turns it into compact UTF-8. Unlike every other JSON Klovi
// writes, object members come out in the order they were built (never
// sorted, never de-duplicated), so the exact text of a body is fixed by the
// code that builds it. There is no null and no floating point: request
// bodies carry neither.
//
// The writer writes into a NotionByteSink: ByteCountingSink measures the
// exact length without storing anything, ByteBufferSink keeps the bytes.
// Strings are written with the short escapes (\b \t \n \f \r \" \\) and
// \u00XX for other bytes below 0x20; "/", DEL and non-ASCII go out as they
// are.
//
// Threading: values are plain; the writer keeps no state; a sink belongs to
// one caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace klovi::delivery {

class NotionJSON;

struct NotionJSONMember {
  std::string key;
  // Held through a vector of one so the member can be declared before the
  // value type is complete.
  std::vector<NotionJSON> holder;

  NotionJSONMember(std::string key, NotionJSON value);
  const NotionJSON& value() const { return holder.front(); }
  friend bool operator==(const NotionJSONMember&, const NotionJSONMember&) = default;
};

class NotionJSON {
 public:
  enum class Kind { string, boolean, integer, array, object };
  using Array = std::vector<NotionJSON>;
  using Object = std::vector<NotionJSONMember>;

  static NotionJSON string(std::string value) { return NotionJSON(std::move(value)); }
  static NotionJSON boolean(bool value) { return NotionJSON(value); }
  static NotionJSON integer(std::int64_t value) { return NotionJSON(value); }
  static NotionJSON array(Array value) { return NotionJSON(std::move(value)); }
  static NotionJSON object(Object value) { return NotionJSON(std::move(value)); }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  template <typename T>
  const T& as() const {
    return std::get<T>(payload_);
  }
  friend bool operator==(const NotionJSON&, const NotionJSON&) = default;

 private:
  using Payload = std::variant<std::string, bool, std::int64_t, Array, Object>;
  template <typename T>
  explicit NotionJSON(T value) : payload_(std::move(value)) {}

  Payload payload_;
};

class NotionByteSink {
 public:
  virtual ~NotionByteSink() = default;
  virtual void append(char byte) = 0;
  virtual void append(std::string_view bytes) = 0;
};

// Counts what would be written; stores nothing.
class ByteCountingSink final : public NotionByteSink {
 public:
  void append(char) override { ++count_; }
  void append(std::string_view bytes) override { count_ += bytes.size(); }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

// Keeps what is written, in order.
class ByteBufferSink final : public NotionByteSink {
 public:
  explicit ByteBufferSink(std::size_t reserve = 0) { bytes_.reserve(reserve); }
  void append(char byte) override { bytes_.push_back(byte); }
  void append(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class NotionJSONWriter {
 public:
  NotionJSONWriter() = delete;

  // Appends the compact text of `value`: no white space, no line feed.
  static void write(const NotionJSON& value, NotionByteSink& sink);
  // Appends one string literal, quotes included.
  static void writeString(std::string_view text, NotionByteSink& sink);
  // Appends one byte of a string's content, escaped where JSON needs it.
  static void writeEscaped(char byte, NotionByteSink& sink);
};

}  // namespace klovi::delivery
