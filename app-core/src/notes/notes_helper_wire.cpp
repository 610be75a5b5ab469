/*
 * Defines how requests and responses travel between the executor and the helper: one JSON object
 * per line, closed by a newline. JSON escapes line breaks inside text, so a raw newline can mark
 * the end of a frame. Descriptors travel as Base64 within the object. Size limits are applied both
 * when a frame is built and when it is read, and a decoder that meets a wrong shape returns
 * nothing instead of a partial result.
 */
#include "klovi/app/notes/notes_helper_wire.h"

#include <array>
#include <cstring>

#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/base64.h"

namespace klovi::app {
namespace {

using Wire = NotesHelperWire;

constexpr std::string_view kEllipsis = "\u2026";

// Whether `text` can stand between JSON quotes as it is: printable ASCII
// without quote or backslash (every Base64 text). Written without an early
// exit, so the compiler can check many bytes at once.
bool needsNoEscape(std::string_view text) {
  unsigned bad = 0;
  for (unsigned char c : text) {
    bad |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c >= 0x80) |
           static_cast<unsigned>(c == '"') | static_cast<unsigned>(c == '\\');
  }
  return bad == 0;
}

void appendText(std::string& out, std::string_view text) {
  json::appendString(out, text, json::WritePolicy::canonical());
}

// The newline counts towards the limit here but not in FrameReader, so a frame accepted here also
// passes a reader with the same limit.
[[nodiscard]] std::expected<std::string, Wire::FrameTooLarge> finish(std::string frame) {
  frame += '\n';
  if (frame.size() > Wire::maxFrameBytes) return std::unexpected(Wire::FrameTooLarge{frame.size()});
  return frame;
}

// A null value is treated like a missing key, so callers test for both at once.
std::optional<json::Node> member(const json::Node& object, std::string_view key) {
  auto found = object.find(key);
  if (!found || found->isNull()) return std::nullopt;
  return found;
}

// The type is checked too: a version written as a string is refused.
bool isVersionOne(const json::Node& object) {
  auto v = member(object, "v");
  return v && v->type() == json::Node::Type::int64 && v->int64() == Wire::version;
}

}  // namespace

Wire::Request Wire::Request::make(NotesAppleScript::Handler handler,
                                  std::vector<std::string> arguments) {
  return {version, std::string(NotesAppleScript::name(handler)), std::move(arguments)};
}

Wire::Response Wire::Response::withDescriptor(std::string descriptor) {
  return {version, true, std::move(descriptor), std::nullopt, std::nullopt};
}

// Sets both code and message, since the executor treats a failure lacking either as one of unknown
// outcome. The message is shortened to keep the frame small.
Wire::Response Wire::Response::withFault(const AppleEventFault& fault) {
  return {version, false, std::nullopt, fault.code, bounded(fault.message)};
}

// Arguments keep their order: a and b become ["a","b"]. The handler name and the arguments go
// through appendText for escaping.
std::expected<std::string, Wire::FrameTooLarge> Wire::encode(const Request& request) {
  std::string out = "{\"v\":" + std::to_string(request.v) + ",\"handler\":";
  appendText(out, request.handler);
  out += ",\"arguments\":[";
  for (size_t i = 0; i < request.arguments.size(); ++i) {
    if (i > 0) out += ',';
    appendText(out, request.arguments[i]);
  }
  out += "]}";
  return finish(std::move(out));
}

std::expected<std::string, Wire::FrameTooLarge> Wire::encode(const Response& response) {
  std::string out;
  // Reserves room for the descriptor, by far the largest part when present, so that appending it
  // need not regrow the string.
  out.reserve(64 + (response.descriptor ? response.descriptor->size() : 0));
  out += "{\"v\":" + std::to_string(response.v) + ",\"ok\":" + (response.ok ? "true" : "false");
  if (response.descriptor) {
    out += ",\"descriptor\":";
    // Base64 text can be copied in one piece; other text takes the slower route through the
    // escaper.
    if (needsNoEscape(*response.descriptor)) {
      out += '"';
      out += *response.descriptor;
      out += '"';
    } else {
      appendText(out, *response.descriptor);
    }
  }
  // Fields without a value are left out, which the decoder reads the same way as null.
  if (response.code) out += ",\"code\":" + std::to_string(*response.code);
  if (response.message) {
    out += ",\"message\":";
    appendText(out, *response.message);
  }
  out += '}';
  return finish(std::move(out));
}

// Checks the shape only; whether the handler exists is settled in respond. Unknown keys are
// ignored, but one argument that is not a string rejects the whole request. Strings are copied
// out, as the parser is local.
std::optional<Wire::Request> Wire::decodeRequest(std::string_view frame) {
  json::Parser parser;
  auto root = parser.parse(frame);
  if (!root || !root->isObject() || !isVersionOne(*root)) return std::nullopt;
  auto handler = member(*root, "handler");
  auto arguments = member(*root, "arguments");
  if (!handler || !handler->isString() || !arguments || !arguments->isArray()) return std::nullopt;
  Request request{version, std::string(handler->string()), {}};
  for (const json::Node& argument : arguments->elements()) {
    if (!argument.isString()) return std::nullopt;
    request.arguments.emplace_back(argument.string());
  }
  return request;
}

// Requires just the version and the ok flag. An optional field of the wrong type rejects the
// response, while a missing one is left for the executor to judge, since what it needs depends on
// ok.
std::optional<Wire::Response> Wire::decodeResponse(std::string_view frame) {
  json::Parser parser;
  auto root = parser.parse(frame);
  if (!root || !root->isObject() || !isVersionOne(*root)) return std::nullopt;
  auto ok = member(*root, "ok");
  if (!ok || ok->type() != json::Node::Type::boolean) return std::nullopt;
  Response response{version, ok->boolean(), std::nullopt, std::nullopt, std::nullopt};
  if (auto descriptor = member(*root, "descriptor")) {
    if (!descriptor->isString()) return std::nullopt;
    response.descriptor = std::string(descriptor->string());
  }
  if (auto code = member(*root, "code")) {
    if (code->type() != json::Node::Type::int64) return std::nullopt;
    response.code = code->int64();
  }
  if (auto message = member(*root, "message")) {
    if (!message->isString()) return std::nullopt;
    response.message = std::string(message->string());
  }
  return response;
}

// Returns nullopt for a descriptor that is empty or over the limit; the helper then reports an
// unknown outcome, because the handler has run by that time.
std::optional<std::string> Wire::flatten(const AppleEventDescriptor& descriptor) {
  auto bytes = descriptor.flatten(maxDescriptorBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  return platform::base64Encode(*bytes);
}

std::optional<AppleEventDescriptor> Wire::unflatten(std::string_view text) {
  auto bytes = platform::base64Decode(text);
  // The limit applies to the decoded bytes. The Base64 text is about a third longer, three bytes
  // becoming four characters.
  if (!bytes || bytes->empty() || bytes->size() > maxDescriptorBytes) return std::nullopt;
  return AppleEventDescriptor::unflatten(*bytes);
}

// The result, ellipsis included, stays within maxFaultMessageBytes. With a limit of 10 the cut
// starts at 10 - 3 = 7; if byte 7 is the second half of a character, the cut moves to 6 and the
// result has 9 bytes.
std::string Wire::bounded(std::string_view message) {
  if (message.size() <= maxFaultMessageBytes) return std::string(message);
  size_t cut = maxFaultMessageBytes - kEllipsis.size();
  // Back up to the start of a character: never split a multi-byte one.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + std::string(kEllipsis);
}

// Measures the argument list as JSON without building it. The single argument a"b counts 2 for the
// brackets, 2 for the quotes and 1 + 2 + 1 for the text, 8 in all, which matches ["a\"b"].
size_t Wire::encodedPayloadUpperBound(const std::vector<std::string>& arguments) {
  // Two brackets and n - 1 commas make n + 1. An empty list has no comma to subtract, hence the 2
  // below.
  size_t total = arguments.size() + 1;
  if (arguments.empty()) total = 2;
  for (const std::string& argument : arguments) {
    total += 2;
    for (unsigned char c : argument) {
      total += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    }
  }
  return total;
}

Wire::WriteOutcome Wire::writeFrame(std::string_view frame, int fd,
                                    std::chrono::steady_clock::time_point deadline,
                                    platform::Clock& clock) {
  return platform::writeAllBefore(fd, frame, deadline, clock);
}

// Borrows the descriptor: the caller must keep it open while the reader is in use.
Wire::FrameReader::FrameReader(int fd, size_t limit) : fileDescriptor_(fd), limit_(limit) {}

// Takes over the pipe end, so the descriptor lasts as long as the reader, which the executor's
// detached thread relies on.
Wire::FrameReader::FrameReader(platform::PipeEnd end, size_t limit)
    : fileDescriptor_(end.fd()), limit_(limit), handle_(std::move(end)) {}

// Final for this reader. The rest of the oversized line is still in the stream, so the start of
// the next frame is not known, and later calls to next() report tooLarge without reading.
Wire::ReadOutcome Wire::FrameReader::overflow() {
  overflowed_ = true;
  residual_ = std::string();
  scanned_ = 0;
  return {ReadOutcome::Kind::tooLarge, {}, 0};
}

// Returns the next line without its newline, blocking until one is complete. residual_ holds bytes
// not yet handed out and scanned_ how many of them are known to have no newline. With "ab" held
// and scanned_ at 2, reading "c\nd" makes "abc\nd"; the search starts at index 2, finds index 3,
// returns "abc" and keeps "d".
Wire::ReadOutcome Wire::FrameReader::next() {
  if (overflowed_) return {ReadOutcome::Kind::tooLarge, {}, 0};
  std::string chunk(readChunk, '\0');
  for (;;) {
    const void* found = residual_.size() > scanned_ ? std::memchr(residual_.data() + scanned_, '\n',
                                                                  residual_.size() - scanned_)
                                                    : nullptr;
    if (found != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(found) - residual_.data());
      std::string rest = residual_.substr(at + 1);
      residual_.resize(at);
      std::string frame = std::exchange(residual_, std::move(rest));
      // The remainder has not been searched yet. It may hold a whole frame, which the next call
      // returns without reading.
      scanned_ = 0;
      if (frame.size() > limit_) return overflow();
      return {ReadOutcome::Kind::frame, std::move(frame), 0};
    }
    scanned_ = residual_.size();
    if (residual_.size() > limit_) return overflow();
    auto read = platform::readSome(fileDescriptor_, chunk.data(), chunk.size());
    if (!read) return {ReadOutcome::Kind::ioError, {}, read.error()};
    // Bytes held without a closing newline are not a frame and are not returned.
    if (*read == 0) return {ReadOutcome::Kind::endOfStream, {}, 0};
    const std::string_view got(chunk.data(), *read);
    // Tested before appending, so a line without end cannot grow the buffer beyond the limit. A
    // chunk with a newline is let through, because the frame it completes is measured on the next
    // pass.
    if (got.find('\n') == std::string_view::npos && residual_.size() + got.size() > limit_) {
      return overflow();
    }
    residual_ += got;
  }
}

}  // namespace klovi::app
