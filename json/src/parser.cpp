#include "klovi/json/parser.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dom_node.h"

namespace klovi::json {

struct Parser::Impl {
  ParseOptions options;
  simdjson::dom::parser parser;
  // The parser reads up to SIMDJSON_PADDING bytes past the end of its input;
  // lines are copied here so that the caller's bytes need no padding and no
  // buffer is allocated per line once this one has grown.
  std::vector<char> buffer;

  // Parses `bytes` into `root` through the padded buffer.
  simdjson::error_code parseInto(std::string_view bytes, simdjson::dom::element& root);
  // parseInto, reading integer literals beyond 64 bits as the options say.
  simdjson::error_code parseElement(std::string_view bytes, simdjson::dom::element& root);
};

namespace {

// Whether the digits of an integer literal (sign excluded) name a magnitude
// beyond what the parser keeps as an integer: above 2^64 - 1 when positive,
// above 2^63 when negative.
bool beyondIntegerRange(std::string_view digits, bool negative) {
  std::string_view limit =
      negative ? std::string_view("9223372036854775808") : std::string_view("18446744073709551615");
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// The parser refuses integer literals beyond 64 bits, where JSON reading
// takes them as doubles. Rewrites each such literal outside strings with an
// "e0" exponent, which reads as the same double.
std::string widenHugeIntegers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      bool integer = true;
      while (end < text.size()) {
        char d = text[end];
        if (d == '.' || d == 'e' || d == 'E') {
          integer = false;
        } else if (!(d == '-' || d == '+' || (d >= '0' && d <= '9'))) {
          break;
        }
        ++end;
      }
      std::string_view token = text.substr(i, end - i);
      out.append(token);
      bool negative = token.front() == '-';
      if (integer && beyondIntegerRange(token.substr(negative ? 1 : 0), negative)) out += "e0";
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

ParseError errorOf(simdjson::error_code code) {
  ParseError error;
  switch (code) {
    case simdjson::UTF8_ERROR:
      error.kind = ParseError::Kind::notUtf8;
      break;
    case simdjson::DEPTH_ERROR:
      error.kind = ParseError::Kind::tooDeep;
      break;
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
      error.kind = ParseError::Kind::badNumber;
      break;
    default:
      error.kind = ParseError::Kind::malformed;
  }
  error.message = simdjson::error_message(code);
  return error;
}

}  // namespace

simdjson::error_code Parser::Impl::parseInto(std::string_view bytes, simdjson::dom::element& root) {
  size_t needed = bytes.size() + simdjson::SIMDJSON_PADDING;
  if (buffer.size() < needed) buffer.resize(needed);
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  std::memset(buffer.data() + bytes.size(), 0, simdjson::SIMDJSON_PADDING);
  // The parser reports every failure (allocation included) as an error code;
  // simdjson throws only from its exception-style accessors, unused here.
  return parser.parse(buffer.data(), bytes.size(), false).get(root);
}

simdjson::error_code Parser::Impl::parseElement(std::string_view bytes,
                                                simdjson::dom::element& root) {
  simdjson::error_code error = parseInto(bytes, root);
  if (error == simdjson::NUMBER_ERROR && options.wideIntegersAsDoubles) {
    // The parser refuses such literals; the widened text spells each as a
    // double. It is copied into the buffer, so it need not outlive the call.
    error = parseInto(widenHugeIntegers(bytes), root);
  }
  return error;
}

Parser::Parser(ParseOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

std::expected<Node, ParseError> Parser::parse(std::string_view bytes) {
  simdjson::dom::element root;
  const simdjson::error_code error = impl_->parseElement(bytes, root);
  if (error != simdjson::SUCCESS) return std::unexpected(errorOf(error));
  return internal::NodeAccess::of(root);
}

std::expected<ValueReader, DecodeFailure> Parser::read(std::string_view bytes) {
  simdjson::dom::element root;
  if (impl_->parseElement(bytes, root) != simdjson::SUCCESS) {
    DecodeFailure invalid;
    invalid.kind = DecodeFailure::Kind::invalidJSON;
    return std::unexpected(std::move(invalid));
  }
  internal::PathFrame frame;
  return ValueReader(internal::toHandle(root), frame);
}

std::expected<JSONValue, ParseError> Parser::parseValue(std::string_view bytes) {
  simdjson::dom::element root;
  const simdjson::error_code error = impl_->parseElement(bytes, root);
  if (error != simdjson::SUCCESS) return std::unexpected(errorOf(error));
  return internal::toJsonValue(root, impl_->options.repeatedKeys);
}

std::expected<JSONValue, ParseError> parseValue(std::string_view bytes, ParseOptions options) {
  Parser parser(options);
  return parser.parseValue(bytes);
}

}  // namespace klovi::json
