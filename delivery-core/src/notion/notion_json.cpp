/*
 * Turns a NotionJSON tree into compact JSON text, with no blanks between tokens. The writer walks
 * the tree recursively and picks the output form by each value's kind; member names and string
 * values share one escaping path. Bytes go to a NotionByteSink as they are made, so the same walk
 * can count a body's size or fill a buffer.
 */
#include "klovi/delivery/notion/notion_json.h"

#include <charconv>

namespace klovi::delivery {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// The unsigned cast matters: where plain char is signed, UTF-8 bytes from 0x80 up would compare
// below 0x20 and be escaped one by one. As it is, they go out unchanged.
bool needsEscape(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  return c < 0x20 || c == '"' || c == '\\';
}

}  // namespace

NotionJSONMember::NotionJSONMember(std::string key, NotionJSON value) : key(std::move(key)) {
  holder.push_back(std::move(value));
}

void NotionJSONWriter::writeEscaped(char byte, NotionByteSink& sink) {
  if (!needsEscape(byte)) {
    sink.append(byte);
    return;
  }
  sink.append('\\');
  switch (byte) {
    case '\b':
      sink.append('b');
      return;
    case '\t':
      sink.append('t');
      return;
    case '\n':
      sink.append('n');
      return;
    case '\f':
      sink.append('f');
      return;
    case '\r':
      sink.append('r');
      return;
    case '"':
    case '\\':
      sink.append(byte);
      return;
    default:
      break;
  }
  const auto c = static_cast<unsigned char>(byte);
  sink.append("u00");
  sink.append(kHexDigits[c >> 4]);
  sink.append(kHexDigits[c & 0x0F]);
}

void NotionJSONWriter::writeString(std::string_view text, NotionByteSink& sink) {
  sink.append('"');
  std::size_t first = 0;
  while (first < text.size() && !needsEscape(text[first])) ++first;
  // Text without special bytes, the common case, goes out in one piece.
  sink.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) writeEscaped(text[i], sink);
  sink.append('"');
}

void NotionJSONWriter::write(const NotionJSON& value, NotionByteSink& sink) {
  switch (value.kind()) {
    case NotionJSON::Kind::string:
      writeString(value.as<std::string>(), sink);
      return;
    case NotionJSON::Kind::boolean:
      sink.append(value.as<bool>() ? std::string_view("true") : std::string_view("false"));
      return;
    case NotionJSON::Kind::integer: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot
      // run out of room and its error code needs no check.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, value.as<std::int64_t>()).ptr;
      sink.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
      return;
    }
    case NotionJSON::Kind::array: {
      sink.append('[');
      bool first = true;
      for (const NotionJSON& element : value.as<NotionJSON::Array>()) {
        if (!first) sink.append(',');
        first = false;
        write(element, sink);
      }
      sink.append(']');
      return;
    }
    case NotionJSON::Kind::object: {
      sink.append('{');
      bool first = true;
      for (const NotionJSONMember& member : value.as<NotionJSON::Object>()) {
        if (!first) sink.append(',');
        first = false;
        writeString(member.key, sink);
        sink.append(':');
        write(member.value(), sink);
      }
      sink.append('}');
      return;
    }
  }
}

}  // namespace klovi::delivery
