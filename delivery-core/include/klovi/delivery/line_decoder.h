// LineDecoder: a reusable JSON parser for reading many records in a row (the
// lines of a ledger), so that each line costs one parse and no fresh
// allocation once its buffers have grown. Pass one to SchemaCodec::decode or
// use visit() for records outside the versioned codec.
//
// Threading: not thread-safe; give each thread its own. Readers handed out by
// visit() are valid only during that call.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "klovi/delivery/decode_failure.h"
#include "klovi/delivery/json_value.h"
#include "klovi/delivery/value_reader.h"

namespace klovi::delivery {

namespace internal {
class ReceiptLineDecoder;
}  // namespace internal

class LineDecoder {
 public:
  LineDecoder();
  ~LineDecoder();
  LineDecoder(const LineDecoder&) = delete;
  LineDecoder& operator=(const LineDecoder&) = delete;
  LineDecoder(LineDecoder&&) noexcept;
  LineDecoder& operator=(LineDecoder&&) noexcept;

  // Parses `bytes` as one JSON text (white space around it allowed; anything
  // else after it refused) and calls `read(root)` with a reader of its top
  // value. Integer literals beyond 64 bits are read as doubles. Returns what `read` returns; bytes
  // that are not one JSON text (empty, truncated, invalid UTF-8, trailing content) give invalidJSON
  // without calling `read`.
  // `read` has the shape std::expected<R, DecodeFailure>(const ValueReader&).
  template <typename Read>
  [[nodiscard]] auto visit(std::string_view bytes, Read&& read)
      -> std::invoke_result_t<Read&, const ValueReader&> {
    using Result = std::invoke_result_t<Read&, const ValueReader&>;
    auto root = parseRoot(bytes);
    if (!root) return Result(std::unexpect, std::move(root).error());
    return read(*root);
  }

  // The whole text as a JSONValue, by the JSONValue reading rules.
  [[nodiscard]] std::expected<JSONValue, DecodeFailure> parseValue(std::string_view bytes);

 private:
  friend class SchemaCodec;
  friend class internal::ReceiptLineDecoder;
  struct Impl;
  [[nodiscard]] std::expected<ValueReader, DecodeFailure> parseRoot(std::string_view bytes);
  // Parses `bytes` into `root` (a simdjson::dom::element*), integer literals
  // beyond 64 bits included; false when the bytes are not one JSON text.
  bool parseElement(std::string_view bytes, void* root);
  // A simdjson error code; `root` is a simdjson::dom::element*.
  int parseInto(std::string_view bytes, void* root);

  std::unique_ptr<Impl> impl_;
};

}  // namespace klovi::delivery
