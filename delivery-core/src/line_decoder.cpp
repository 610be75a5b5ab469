#include "klovi/delivery/line_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dom_node.h"

namespace klovi::delivery {

struct LineDecoder::Impl {
  simdjson::dom::parser parser;
  // The parser reads up to SIMDJSON_PADDING bytes past the end of its input;
  // lines are copied here so that the caller's bytes need no padding and no
  // buffer is allocated per line once this one has grown.
  std::vector<char> buffer;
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

}  // namespace

LineDecoder::LineDecoder() : impl_(std::make_unique<Impl>()) {}
LineDecoder::~LineDecoder() = default;
LineDecoder::LineDecoder(LineDecoder&&) noexcept = default;
LineDecoder& LineDecoder::operator=(LineDecoder&&) noexcept = default;

bool LineDecoder::parseElement(std::string_view bytes, void* rootOut) {
  auto error = static_cast<simdjson::error_code>(parseInto(bytes, rootOut));
  if (error == simdjson::NUMBER_ERROR) {
    std::string widened = widenHugeIntegers(bytes);
    error = static_cast<simdjson::error_code>(parseInto(widened, rootOut));
  }
  return error == simdjson::SUCCESS;
}

std::expected<ValueReader, DecodeFailure> LineDecoder::parseRoot(std::string_view bytes) {
  simdjson::dom::element root;
  if (!parseElement(bytes, &root)) {
    DecodeFailure invalid;
    invalid.kind = DecodeFailure::Kind::invalidJSON;
    return std::unexpected(std::move(invalid));
  }
  internal::PathFrame frame;
  return ValueReader(internal::toHandle(root), frame);
}

int LineDecoder::parseInto(std::string_view bytes, void* rootOut) {
  auto* root = static_cast<simdjson::dom::element*>(rootOut);
  size_t needed = bytes.size() + simdjson::SIMDJSON_PADDING;
  if (impl_->buffer.size() < needed) impl_->buffer.resize(needed);
  if (!bytes.empty()) std::memcpy(impl_->buffer.data(), bytes.data(), bytes.size());
  std::memset(impl_->buffer.data() + bytes.size(), 0, simdjson::SIMDJSON_PADDING);
  // The parser reports every failure (allocation included) as an error code;
  // simdjson throws only from its exception-style accessors, unused here.
  return impl_->parser.parse(impl_->buffer.data(), bytes.size(), false).get(*root);
}

std::expected<JSONValue, DecodeFailure> LineDecoder::parseValue(std::string_view bytes) {
  return visit(bytes, [](const ValueReader& root) { return root.readValue(); });
}

}  // namespace klovi::delivery
