// app::NotesHelperWire: the line protocol between the application and
// klovi-notes-helper (app-core/FORMAT.md, "Notes helper wire"). One request
// frame, then one answer frame, on one pair of pipes; a frame is one JSON
// object and a newline. Both programs link this code, so both sides agree on
// the version and the limits.
//
// Threading: the constants and the static functions are pure (writeFrame
// writes one descriptor); a FrameReader belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/notes/apple_event_descriptor.h"
#include "klovi/app/notes/apple_event_fault.h"
#include "klovi/app/notes/notes_apple_script.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/descriptor_io.h"
#include "klovi/platform/pipe.h"

namespace klovi::app {

struct NotesHelperWire {
  static constexpr int64_t version = 1;
  static constexpr size_t maxRequestPayloadBytes = 134'217'728;
  static constexpr size_t descriptorEncodingExpansion = 2;
  static constexpr size_t noteRecordReserveBytes = 65'536;
  static constexpr size_t maxDescriptorBytes =
      maxRequestPayloadBytes * descriptorEncodingExpansion + noteRecordReserveBytes;
  static constexpr size_t frameEnvelopeAllowance = 1'024;
  static constexpr size_t maxFrameBytes =
      4 * ((maxDescriptorBytes + 2) / 3) + frameEnvelopeAllowance;
  static constexpr size_t maxFaultMessageBytes = 4'096;
  static_assert(maxDescriptorBytes == 268'500'992);
  static_assert(maxFrameBytes == 358'002'348);

  struct Request {
    int64_t v = version;
    std::string handler;
    std::vector<std::string> arguments;

    static Request make(NotesAppleScript::Handler handler, std::vector<std::string> arguments);
    friend bool operator==(const Request&, const Request&) = default;
  };

  struct Response {
    int64_t v = version;
    bool ok = false;
    std::optional<std::string> descriptor;  // Base64 of the flattened reply (ok only)
    std::optional<int64_t> code;            // failed only
    std::optional<std::string> message;     // failed only, at most 4,096 bytes

    static Response withDescriptor(std::string descriptor);
    // The fault's code, and its message through bounded().
    static Response withFault(const AppleEventFault& fault);
    friend bool operator==(const Response&, const Response&) = default;
  };

  // A frame longer than maxFrameBytes (newline included).
  struct FrameTooLarge {
    size_t bytes;
    friend bool operator==(const FrameTooLarge&, const FrameTooLarge&) = default;
  };

  struct ReadOutcome {
    enum class Kind { frame, ioError, endOfStream, tooLarge };
    Kind kind;
    std::string frame;  // frame: its bytes without the newline
    int error = 0;      // ioError: the errno
  };
  using WriteOutcome = platform::DeadlineWrite;

  // The frame bytes: the JSON text and a newline. Slashes stay bare; keys
  // come in a fixed order; ill-formed UTF-8 in a text is repaired.
  [[nodiscard]] static std::expected<std::string, FrameTooLarge> encode(const Request& request);
  [[nodiscard]] static std::expected<std::string, FrameTooLarge> encode(const Response& response);
  // None unless the frame is a JSON object with the required keys of the
  // right types and `v` 1. Unknown keys are ignored; null counts as absent.
  static std::optional<Request> decodeRequest(std::string_view frame);
  static std::optional<Response> decodeResponse(std::string_view frame);

  // The Base64 text of the flattened descriptor; none above
  // maxDescriptorBytes.
  static std::optional<std::string> flatten(const AppleEventDescriptor& descriptor);
  // The descriptor of strict Base64 text; none for anything else.
  static std::optional<AppleEventDescriptor> unflatten(std::string_view text);

  // At most 4,096 UTF-8 bytes: a longer text is cut after whole characters
  // to at most 4,093 bytes and ended with "…".
  static std::string bounded(std::string_view message);
  // An upper bound of the bytes `arguments` take written as a JSON array.
  static size_t encodedPayloadUpperBound(const std::vector<std::string>& arguments);

  // Writes `frame` to `fd` before the monotonic `deadline` of `clock`
  // without ever raising SIGPIPE (platform::writeAllBefore).
  [[nodiscard]] static WriteOutcome writeFrame(std::string_view frame, int fd,
                                               std::chrono::steady_clock::time_point deadline,
                                               platform::Clock& clock);

  // The reading side of one descriptor. Bytes after a frame's newline wait
  // for the next call; the search for a newline never looks at a byte
  // twice. After one overflow every call answers tooLarge.
  class FrameReader {
   public:
    static constexpr size_t readChunk = 16'384;

    // Reads `fd`, which the caller keeps open for the reader's life.
    FrameReader(int fd, size_t limit);
    // Reads and owns `end`.
    FrameReader(platform::PipeEnd end, size_t limit);

    // Blocks until the next frame (at most `limit` bytes without its
    // newline), the end of the stream, a read error or an overflow. An
    // unterminated rest at the end of the stream is dropped.
    ReadOutcome next();

   private:
    ReadOutcome overflow();

    int fileDescriptor_;
    size_t limit_;
    std::string residual_;
    size_t scanned_ = 0;
    platform::PipeEnd handle_;
    bool overflowed_ = false;
  };
};

}  // namespace klovi::app
