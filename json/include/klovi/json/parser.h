// Parser: the JSON reader. One parser reads many texts in a row (the lines
// of a ledger), each costing one parse and no fresh allocation once its
// buffers have grown. What a parse hands out (a Node, a ValueReader, the
// texts they give) are views into the parser, valid until it parses again
// or is destroyed; JSONValue results are copies.
//
// Every entry takes one JSON text: white space around it is allowed,
// anything else after it is refused, and so are bytes that are not UTF-8.
//
// Threading: not thread-safe; give each thread its own.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "klovi/json/decode_failure.h"
#include "klovi/json/json_value.h"
#include "klovi/json/node.h"
#include "klovi/json/parse_error.h"
#include "klovi/json/value_reader.h"

namespace klovi::json {

struct ParseOptions {
  // An integer literal beyond 64 bits reads as the nearest double (true) or
  // makes the whole text unreadable, badNumber (false). Integers between
  // 2^63 and 2^64 - 1 read as Node::Type::uint64 either way.
  bool wideIntegersAsDoubles = true;
  // Which of an object's repeated keys parseValue() keeps. Nodes and value
  // readers always find the first.
  RepeatedKeys repeatedKeys = RepeatedKeys::keepFirst;
};

class Parser {
 public:
  explicit Parser(ParseOptions options = {});
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;

  // The top value of `bytes`. Errors: see ParseError.
  [[nodiscard]] std::expected<Node, ParseError> parse(std::string_view bytes);

  // The top value of `bytes` as a value reader at the root of the coding
  // path; bytes that are not one JSON text give invalidJSON.
  [[nodiscard]] std::expected<ValueReader, DecodeFailure> read(std::string_view bytes);

  // Reads `bytes` as read() does and calls `read(root)`; returns what `read`
  // returns, or invalidJSON without calling it. `read` has the shape
  // std::expected<R, DecodeFailure>(const ValueReader&).
  template <typename Read>
  [[nodiscard]] auto visit(std::string_view bytes, Read&& read)
      -> std::invoke_result_t<Read&, const ValueReader&> {
    using Result = std::invoke_result_t<Read&, const ValueReader&>;
    auto root = this->read(bytes);
    if (!root) return Result(std::unexpect, std::move(root).error());
    return read(*root);
  }

  // The whole text as a JSONValue, by the JSONValue reading rules.
  [[nodiscard]] std::expected<JSONValue, ParseError> parseValue(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One text with a parser of its own, for documents read once.
[[nodiscard]] std::expected<JSONValue, ParseError> parseValue(std::string_view bytes,
                                                              ParseOptions options = {});

}  // namespace klovi::json
