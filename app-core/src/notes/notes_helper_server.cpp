/*
 * Answers Apple Notes requests inside the helper process, one frame at a time: read a request, run
 * its handler through the runner, write the response. The loop ends when the input closes, when a
 * frame cannot be read, or when an answer cannot be encoded or written. Fault codes keep apart
 * requests that ran nothing from those whose outcome is unknown. A second thread can watch the
 * parent process and end this one when the parent has gone.
 */
#include "klovi/app/notes/notes_helper_server.h"

#include <cstdlib>
#include <limits>

#include "klovi/app/notes/notes_helper_wire.h"
#include "klovi/platform/descriptor_io.h"

namespace klovi::app {
namespace {

using Wire = NotesHelperWire;

// The executor uses the same code for requests it could not send, so both sides report "not run"
// alike.
constexpr int kNothingRan = AppleEventFault::helperUnavailableCode;

void writeLastAnswer(int output, const AppleEventFault& fault, platform::Clock& clock) {
  auto frame = Wire::encode(Wire::Response::withFault(fault));
  if (!frame) return;
  // Serving ends after this answer whatever the write does.
  (void)Wire::writeFrame(*frame, output, clock.monotonicNow() + NotesHelperServer::answerWriteLimit,
                         clock);
}

}  // namespace

// Turns one request frame into one response frame. An unreadable request or an unknown handler is
// answered without touching the runner. Returns nullopt when the response does not fit in a frame.
std::optional<std::string> NotesHelperServer::respond(std::string_view frame,
                                                      NotesAppleScriptRunner& runner) {
  Wire::Response response;
  if (auto request = Wire::decodeRequest(frame); !request) {
    response = Wire::Response::withFault(
        {kNothingRan, "the Apple Notes helper could not read the request"});
  } else if (auto handler = NotesAppleScript::handler(request->handler); !handler) {
    response = Wire::Response::withFault(
        {kNothingRan, "unknown Apple Notes handler \"" + request->handler + "\""});
  } else {
    auto reply = runner.send(*handler, request->arguments);
    if (!reply) {
      // The runner's own fault goes back with its code unchanged apart from a possible shortening
      // of the message.
      response = Wire::Response::withFault(reply.error());
    } else if (auto flat = Wire::flatten(*reply)) {
      response = Wire::Response::withDescriptor(std::move(*flat));
    } else {
      // The handler ran, so the outcome counts as unknown.
      response = Wire::Response::withFault(
          {AppleEventFault::deadlineExceededCode,
           "Apple Notes answered, but with something the helper could not carry back \u2014 Klovi "
           "will check before writing anything again"});
    }
  }
  auto encoded = Wire::encode(response);
  // Without a frame to send, serve stops. The executor then sees the stream end and treats the
  // outcome as unknown.
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

// Polls until the parent id changes, which happens when the original parent dies and another
// process adopts this one. The change is noticed about one interval late at most.
void NotesHelperServer::watchParent(std::chrono::nanoseconds interval, pid_t original,
                                    const std::function<pid_t()>& currentParent,
                                    const std::function<void()>& leave, platform::Clock& clock) {
  while (currentParent() == original) clock.sleepFor(interval);
  leave();
}

// Accepts plain decimal digits and nothing else: "4321" gives 4321, while "+12", "12 " and "1"
// give nullopt. Ids 0 and 1 are refused because neither can be the program that started the
// helper.
std::optional<pid_t> NotesHelperServer::startedBy(std::string_view value) {
  // Ten digits are enough for 2147483647, the largest 32-bit id, and too few to overflow the long
  // long below.
  if (value.empty() || value.size() > 10) return std::nullopt;
  long long id = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  if (id < 2 || id > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(id);
}

// Must be called on the initial thread and aborts otherwise. With watchesParent set, a detached
// thread keeps using the clock, so the clock has to last as long as the process.
void NotesHelperServer::serve(int input, int output, NotesAppleScriptRunner& runner,
                              bool watchesParent, platform::Clock& clock,
                              std::optional<pid_t> starter) {
  if (!platform::onInitialThread()) std::abort();
  if (watchesParent) {
    // Read once, before the thread starts, and used as the value the watch compares against.
    const pid_t parent = platform::parentProcessId();
    // Adopted already, by process 1 or by a subreaper: the process that
    // started this one has gone.
    if (parent < 2 || (starter && parent != *starter)) platform::exitImmediately(0);
    (void)platform::startDetachedThread(
        "klovi-notes-helper.parent-watch", parentWatchStack, [parent, &clock] {
          watchParent(
              std::chrono::seconds(1), parent, platform::parentProcessId,
              [] { platform::exitImmediately(0); }, clock);
        });
  }
  // Writes block SIGPIPE around themselves (writeFrame): an answer to a
  // reader that has gone fails with EPIPE and ends the loop.
  Wire::FrameReader reader(input, Wire::maxFrameBytes);
  for (;;) {
    auto outcome = reader.next();
    switch (outcome.kind) {
      case Wire::ReadOutcome::Kind::frame: {
        // Requests are handled strictly in turn. One that arrives meanwhile waits in the pipe or
        // in the reader.
        auto answer = respond(outcome.frame, runner);
        outcome.frame = std::string();
        if (!answer) return;
        const auto wrote =
            Wire::writeFrame(*answer, output, clock.monotonicNow() + answerWriteLimit, clock);
        // A torn answer would run into the next one, so serving stops here.
        if (wrote.kind != Wire::WriteOutcome::Kind::wrote) return;
        break;
      }
      // The request did not arrive whole, so nothing ran and the fault can say so.
      case Wire::ReadOutcome::Kind::ioError:
        writeLastAnswer(output,
                        {kNothingRan, "the Apple Notes helper could not read the request (errno " +
                                          std::to_string(outcome.error) + ")"},
                        clock);
        return;
      case Wire::ReadOutcome::Kind::tooLarge:
        writeLastAnswer(
            output, {kNothingRan, "the Apple Notes helper was sent a request too large to read"},
            clock);
        return;
      // The other side has closed its end. Bytes of an unfinished frame are dropped without an
      // answer.
      case Wire::ReadOutcome::Kind::endOfStream:
        return;
    }
  }
}

}  // namespace klovi::app
