/*
 * Passes Apple Notes requests to a separate helper process over two pipes and turns what comes
 * back into a descriptor or a fault. A call takes the single slot, makes sure a helper is running,
 * writes one frame and waits for one answer, all against one deadline. After a completed exchange
 * the helper is kept for the next call; after a broken one it is discarded, and the slot stays
 * taken until it has been reaped. Reaping and exit callbacks run apart from the call, so the state
 * they share with it is guarded by childLock_. Shutdown bars new helpers and then waits for the
 * old ones to go.
 */
#include "klovi/app/notes/notes_helper_executor.h"

#include <mutex>
#include <semaphore>
#include <thread>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/notes/notes_helper_server.h"
#include "klovi/app/notes/notes_helper_wire.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/descriptor_io.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/pipe.h"

namespace klovi::app {
namespace {

using Wire = NotesHelperWire;
using Reply = std::expected<AppleEventDescriptor, AppleEventFault>;

// Shutdown looks again every 2 ms and gives up after 2 s, so the destructor, which calls it, can
// block for about that long.
constexpr auto kShutdownWait = std::chrono::seconds(2);
constexpr auto kShutdownPoll = std::chrono::milliseconds(2);
constexpr size_t kPipeBytes = 1 << 20;

// Goes with deadlineExceededCode, the code for an unknown outcome: by the time this text is used
// the whole request has been written, so the helper may have run it.
const std::string kStoppedBeforeAnswering =
    "the Apple Notes helper stopped before answering; the request may still have been applied, so "
    "Klovi will check before writing anything again";
const std::string kUnreadableAnswer =
    "the Apple Notes helper answered with something Klovi could not read";
const std::string kUnreadableReply = "Apple Notes answered, but Klovi could not read the reply";
const std::string kUndescribedFailure =
    "the Apple Notes helper reported a failure it could not describe; the request may still have "
    "been applied, so Klovi will check before writing anything again";
// Goes with helperUnavailable, because both uses come before the first byte is written.
const std::string kRanOutOfTime =
    "Klovi ran out of time preparing this Apple Notes request, so it was not sent";
const std::string kShuttingDown = "Klovi is shutting down";

// One execute bit of the three is enough: mode 0755 passes, 0644 does not. A path that cannot be
// examined counts as not executable.
bool isExecutableFile(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.stat(path);
  return status && status->isRegular() && (status->mode & 0111) != 0;
}

// Empty parts are dropped, so "/opt//klovi/" gives "opt" and "klovi", and doubled or trailing
// slashes do not disturb the comparison in insideOf.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Whether `candidate`, links resolved, lies strictly inside `root`, links
// resolved: a link that leads out of the install is not ours to run.
std::optional<std::string> insideOf(platform::FileSystem& fs, const std::string& candidate,
                                    const std::string& root) {
  auto real = fs.realPath(candidate);
  auto realRoot = fs.realPath(root);
  if (!real || !realRoot) return std::nullopt;
  // Compared part by part, not as text: "/opt/klovi-old/x" begins with "/opt/klovi" as a string,
  // but "klovi-old" differs from "klovi", so it is outside.
  const auto inner = components(*real);
  const auto outer = components(*realRoot);
  if (inner.size() <= outer.size()) return std::nullopt;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return std::nullopt;
  }
  // The resolved path is the answer, not the candidate, so the caller gets the very path that was
  // compared.
  return *real;
}

// Carries one read outcome from the detached reader thread to the waiting call. Both hold it
// through a shared_ptr, so it outlives a call that gives up first. The outcome is stored before
// ready is released, so whoever acquires ready finds a value in it.
struct Mailbox {
  std::mutex mu;
  std::optional<Wire::ReadOutcome> outcome;
  std::binary_semaphore ready{0};
};

}  // namespace

// Owned through a shared_ptr because release callbacks keep a reference to it and may run after
// the executor itself is gone. The environment and the clock are held as plain references and must
// outlive it.
class NotesHelperExecutor::Core : public std::enable_shared_from_this<Core> {
 public:
  // What belongs to one running helper. The reader is shared separately so that the detached
  // reader thread can go on using it after the Child has been dropped.
  struct Child {
    std::shared_ptr<platform::ChildProcessHandle> handle;
    platform::PipeEnd input;
    std::shared_ptr<Wire::FrameReader> answers;
  };

  // The deadline comes in seconds, fractions allowed, and is kept in whole nanoseconds: 0.25
  // becomes 250,000,000.
  Core(double deadlineSeconds, Resolver resolve, platform::Environment& env, platform::Clock& clock)
      : deadline_(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(deadlineSeconds))),
        resolveHelper_(std::move(resolve)),
        env_(env),
        clock_(clock) {}

  // Performs one exchange. The fault code tells the caller how far it got: helperUnavailable and
  // busy mean the request was not delivered whole, while deadlineExceededCode means it was and its
  // effect is unknown. A fault reported by the helper keeps its own code.
  [[nodiscard]] Reply call(NotesAppleScript::Handler handler,
                           const std::vector<std::string>& arguments) {
    // The wait below can last the whole deadline, so the initial thread is turned away. This comes
    // before the slot is taken, so there is nothing to give back.
    if (platform::onInitialThread()) return std::unexpected(AppleEventFault::mainThreadCaller());
    const auto deadline = clock_.monotonicNow() + deadline_;
    // From here on each return has to give the slot back exactly once: directly on success,
    // through released() while the helper is still usable, or through discarded() when it is not.
    if (!slot_.try_acquire_for(deadline - clock_.monotonicNow())) {
      return std::unexpected(AppleEventFault::busy());
    }
    // The slot can be won just as the time runs out. It is handed back before any work starts.
    if (clock_.monotonicNow() >= deadline) return released(AppleEventFault::busy());
    size_t total = 0;
    for (const std::string& argument : arguments) total += argument.size();
    // A cheap first test on the raw bytes, before the arguments are walked character by character
    // below.
    if (total > Wire::maxRequestPayloadBytes) {
      return released(AppleEventFault::helperUnavailable(
          "this Apple Notes request is larger than the helper can carry back (" +
          std::to_string(total) + " bytes)"));
    }
    // Escaping can make a request that passed the raw test too large. A thousand line breaks are
    // 1,000 raw bytes but count as 6,000 here. The allowance covers the parts of the frame outside
    // the argument list.
    if (Wire::encodedPayloadUpperBound(arguments) + Wire::frameEnvelopeAllowance >
        Wire::maxFrameBytes) {
      return released(AppleEventFault::helperUnavailable(
          "this Apple Notes request does not fit in one frame once escaped"));
    }
    // Encoded before a helper is looked for, so a request that cannot be sent does not start a
    // process.
    auto frame = Wire::encode(Wire::Request::make(handler, arguments));
    if (!frame) {
      return released(AppleEventFault::helperUnavailable("the request could not be encoded"));
    }
    if (clock_.monotonicNow() >= deadline) {
      return released(AppleEventFault::helperUnavailable(kRanOutOfTime));
    }
    auto child = ensureChild();
    if (!child) return released(child.error());
    // Starting a helper may have used up the time. Nothing has been written to it, so it is kept
    // for the next call and only the slot is released.
    if (clock_.monotonicNow() >= deadline) {
      return released(AppleEventFault::helperUnavailable(kRanOutOfTime));
    }
    const auto wrote = Wire::writeFrame(*frame, (*child)->input.fd(), deadline, clock_);
    // A frame ends with its newline, and the reader on the other side yields no frame without one,
    // so a write that stopped short ran nothing. The helper still has to go, because the next
    // request would be appended to the torn one.
    if (wrote.kind == Wire::WriteOutcome::Kind::timedOut) {
      return discarded(*child, AppleEventFault::helperUnavailable(
                                   "the helper did not accept the request within the deadline"));
    }
    if (wrote.kind == Wire::WriteOutcome::Kind::failed) {
      // A write that took no bytes has no errno to give.
      return discarded(*child, AppleEventFault::helperUnavailable(
                                   "the request could not be delivered (" +
                                   (wrote.error != 0 ? "errno " + std::to_string(wrote.error)
                                                     : std::string("the helper took no bytes")) +
                                   ")"));
    }
    // The read has no deadline of its own, so it runs on another thread while this one waits with
    // a time limit. The thread captures the mailbox and the reader, not the Core or the Child.
    auto mailbox = std::make_shared<Mailbox>();
    try {
      std::thread([mailbox, answers = (*child)->answers] {
        auto outcome = answers->next();
        {
          std::lock_guard lock(mailbox->mu);
          mailbox->outcome = std::move(outcome);
        }
        mailbox->ready.release();
      }).detach();
    } catch (const std::system_error&) {
      // No thread could be started to read the answer, but the request has already been delivered,
      // so the outcome counts as unknown.
      return discarded(
          *child, AppleEventFault{AppleEventFault::deadlineExceededCode, kStoppedBeforeAnswering});
    }
    if (!mailbox->ready.try_acquire_for(deadline - clock_.monotonicNow())) {
      // The reader is left to itself: it ends when the killed helper's
      // pipe closes, and its outcome is dropped.
      return discarded(*child, AppleEventFault::deadlineExceeded());
    }
    Wire::ReadOutcome outcome = [&] {
      std::lock_guard lock(mailbox->mu);
      return std::move(*mailbox->outcome);
    }();
    // End of stream, a read error and an oversized answer are treated alike: the request was
    // delivered and its result is lost.
    if (outcome.kind != Wire::ReadOutcome::Kind::frame) {
      return discarded(
          *child, AppleEventFault{AppleEventFault::deadlineExceededCode, kStoppedBeforeAnswering});
    }
    auto response = Wire::decodeResponse(outcome.frame);
    // The decoded response owns copies of its text, so the frame is no longer needed.
    outcome.frame = std::string();
    if (!response) {
      return discarded(*child,
                       AppleEventFault{AppleEventFault::deadlineExceededCode, kUnreadableAnswer});
    }
    if (response->ok) {
      auto descriptor =
          response->descriptor ? Wire::unflatten(*response->descriptor) : std::nullopt;
      response->descriptor.reset();
      if (!descriptor) {
        return discarded(*child,
                         AppleEventFault{AppleEventFault::deadlineExceededCode, kUnreadableReply});
      }
      // A clean exchange leaves both pipes at a frame boundary, so the helper stays for the next
      // call.
      slot_.release();
      return std::move(*descriptor);
    }
    // A failure without both a code and a message does not say whether the request ran, so it is
    // reported as unknown.
    if (!response->code || !response->message) {
      return discarded(*child,
                       AppleEventFault{AppleEventFault::deadlineExceededCode, kUndescribedFailure});
    }
    // The helper answered in full, so it is kept even though the request failed.
    return released(AppleEventFault{static_cast<int>(*response->code), *response->message});
  }

  // Returns true once no helper is being reaped and no spawn is under way, false when the wait
  // runs out. It can be called again: later calls find child_ empty and just wait. The flag is not
  // cleared, so the executor cannot be used for new helpers afterwards.
  bool shutdown() {
    std::shared_ptr<platform::ChildProcessHandle> dying;
    bool first = false;
    {
      std::lock_guard lock(childLock_);
      isShutDown_ = true;
      if (child_) {
        dying = child_->handle;
        child_.reset();
        // False when this helper is already being reaped, in which case its reaping is not started
        // twice.
        first = reaping_.emplace(dying.get(), dying).second;
      }
    }
    // The slot is left alone here. It is either free or held by a call that will give it back
    // itself, and a second release would push the binary semaphore past its maximum of one.
    if (dying && first) releaseUntilReaped(dying, false);
    const auto until = clock_.monotonicNow() + kShutdownWait;
    for (;;) {
      {
        // Locked anew on each pass and let go before the sleep, because the reaping callbacks and
        // a spawn in progress need the lock to finish.
        std::lock_guard lock(childLock_);
        if (reaping_.empty() && spawnsInFlight_ < 1) return true;
      }
      if (clock_.monotonicNow() >= until) return false;
      clock_.sleepFor(kShutdownPoll);
    }
  }

  // Gives the helper currently on record, which may have exited a moment ago without having been
  // dropped yet.
  std::optional<pid_t> helperPid() {
    std::lock_guard lock(childLock_);
    if (!child_) return std::nullopt;
    return child_->handle->pid();
  }

 private:
  // Ends a call that leaves the helper usable or never reached it. The caller must be holding the
  // slot.
  std::unexpected<AppleEventFault> released(AppleEventFault fault) {
    slot_.release();
    return std::unexpected(std::move(fault));
  }

  // The slot stays taken until the old helper is reaped, so the next
  // request never overlaps a dying helper.
  std::unexpected<AppleEventFault> discarded(const std::shared_ptr<Child>& child,
                                             AppleEventFault fault) {
    discard(child, true);
    return std::unexpected(std::move(fault));
  }

  // Takes a helper out of use and starts its reaping. The call that failed and the exit callback
  // can both arrive here for the same helper; the entry in reaping_ decides which of them does the
  // work. Pass releaseSlot only when holding the slot.
  void discard(const std::shared_ptr<Child>& child, bool releaseSlot) {
    bool first;
    {
      std::lock_guard lock(childLock_);
      // A late exit callback may find a newer helper in child_, which the comparison leaves in
      // place.
      if (child_ == child) child_.reset();
      first = reaping_.emplace(child->handle.get(), child->handle).second;
    }
    if (first) {
      releaseUntilReaped(child->handle, releaseSlot);
    } else if (releaseSlot) {
      // Reaping was begun by someone else, for example the exit callback or shutdown, with no duty
      // to free the slot. This caller still holds it, so it asks for a callback of its own that
      // does nothing but release it.
      child->handle->release(true, [self = shared_from_this()] { self->slot_.release(); });
    }
  }

  // Expects the handle to be in reaping_ already. The entry keeps the handle alive and shutdown
  // waiting until the callback removes it.
  void releaseUntilReaped(const std::shared_ptr<platform::ChildProcessHandle>& handle,
                          bool releaseSlot) {
    platform::ChildProcessHandle* key = handle.get();
    auto self = shared_from_this();
    handle->release(true, [self, key, releaseSlot] {
      if (releaseSlot) self->slot_.release();
      // Declared before the lock so that it is destroyed after it: if this is the last reference,
      // the handle's destructor runs with childLock_ free.
      std::shared_ptr<platform::ChildProcessHandle> last;
      std::lock_guard lock(self->childLock_);
      auto found = self->reaping_.find(key);
      if (found != self->reaping_.end()) {
        last = std::move(found->second);
        self->reaping_.erase(found);
      }
    });
  }

  // Returns the running helper or starts one. The caller holds the slot, so two calls cannot spawn
  // at the same time. childLock_ is not held while spawning, so shutdown may happen in between and
  // is checked for again at the end.
  [[nodiscard]] std::expected<std::shared_ptr<Child>, AppleEventFault> ensureChild() {
    {
      std::lock_guard lock(childLock_);
      if (isShutDown_) return std::unexpected(AppleEventFault::helperUnavailable(kShuttingDown));
      if (child_) {
        // The exit callback may not have run yet, so the handle is asked directly before the
        // helper is reused.
        if (!child_->handle->hasExited()) return child_;
        child_.reset();
      }
      // Lets shutdown see a helper that is on its way but not yet recorded. Each path from here
      // must count down once, or shutdown would wait out its full time.
      ++spawnsInFlight_;
    }
    auto spawnEnded = [this] {
      std::lock_guard lock(childLock_);
      --spawnsInFlight_;
    };
    // Looked up again at each start, not remembered. An empty resolver counts as no helper found.
    const auto path = resolveHelper_ ? resolveHelper_() : std::nullopt;
    if (!path) {
      spawnEnded();
      return std::unexpected(AppleEventFault::helperUnavailable(
          "klovi-notes-helper is missing from this installation (share/klovi/bin)"));
    }
    // The helper reads from the first pipe and writes to the second; this side keeps the opposite
    // ends.
    auto input = platform::Pipe::create();
    auto output = platform::Pipe::create();
    if (!input || !output) {
      spawnEnded();
      const auto& error = !input ? input.error() : output.error();
      return std::unexpected(
          AppleEventFault::helperUnavailable("it could not be started (" + error.toString() + ")"));
    }
    // Note bodies reach megabytes: a roomier pipe wakes each side less often.
    // Where the system refuses, the pipes work as they are.
    (void)platform::enlargePipe(input->write.fd(), kPipeBytes);
    (void)platform::enlargePipe(output->read.fd(), kPipeBytes);
    using Stdio = platform::ChildProcessHandle::Stdio;
    // The helper learns who started it, so that it knows its parent gone
    // even when a subreaper, not process 1, adopts it.
    auto variables = env_.variables();
    variables[NotesHelperServer::parentVariable] = std::to_string(platform::processId());
    auto handle =
        platform::ChildProcessHandle::spawn(*path, {}, std::move(variables), Stdio::pipe(*input),
                                            Stdio::pipe(*output), Stdio::nullDevice());
    if (!handle) {
      spawnEnded();
      return std::unexpected(AppleEventFault::helperUnavailable("it could not be started (" +
                                                                handle.error().toString() + ")"));
    }
    auto child = std::make_shared<Child>(
        Child{*handle, std::move(input->write),
              std::make_shared<Wire::FrameReader>(std::move(output->read), Wire::maxFrameBytes)});
    bool shutDown;
    {
      // Counting down, reading the flag and recording the helper happen under one lock. Otherwise
      // shutdown could look between the steps, see no spawn and no helper, and return true while
      // one was running.
      std::lock_guard lock(childLock_);
      --spawnsInFlight_;
      shutDown = isShutDown_;
      if (shutDown) {
        reaping_.emplace(child->handle.get(), child->handle);
      } else {
        child_ = child;
      }
    }
    if (shutDown) {
      releaseUntilReaped(child->handle, false);
      return std::unexpected(AppleEventFault::helperUnavailable(kShuttingDown));
    }
    // A helper that dies between requests is dropped at once, so the next
    // call starts a fresh one.
    std::weak_ptr<Core> weakCore = weak_from_this();
    std::weak_ptr<Child> weakChild = child;
    // Registered with childLock_ free, since the callback leads to discard, which takes that lock.
    // Weak references keep the callback from holding the Core or the Child alive.
    child->handle->whenExited([weakCore, weakChild] {
      auto core = weakCore.lock();
      auto exited = weakChild.lock();
      // Passes false because the callback does not own the slot; a call in progress finds out
      // through its own read and gives the slot back itself.
      if (core && exited) core->discard(exited, false);
    });
    return child;
  }

  const std::chrono::nanoseconds deadline_;
  const Resolver resolveHelper_;
  platform::Environment& env_;
  platform::Clock& clock_;
  // One permit: at most one request is under way, including the reaping that follows a failed one.
  std::binary_semaphore slot_{1};
  // Guards child_, isShutDown_, reaping_ and spawnsInFlight_. It is held for short steps, not
  // across a spawn, a write or a wait.
  std::mutex childLock_;
  std::shared_ptr<Child> child_;
  bool isShutDown_ = false;
  // Helpers taken out of use whose release callback has not run yet. The pointer serves as a key
  // for finding the entry again.
  std::map<platform::ChildProcessHandle*, std::shared_ptr<platform::ChildProcessHandle>> reaping_;
  int spawnsInFlight_ = 0;
};

NotesHelperExecutor::NotesHelperExecutor(double deadlineSeconds, Resolver resolveHelper,
                                         platform::Environment& env, platform::Clock& clock)
    : core_(std::make_shared<Core>(deadlineSeconds, std::move(resolveHelper), env, clock)) {}

NotesHelperExecutor::~NotesHelperExecutor() { (void)core_->shutdown(); }

std::expected<AppleEventDescriptor, AppleEventFault> NotesHelperExecutor::call(
    NotesAppleScript::Handler handler, const std::vector<std::string>& arguments) {
  return core_->call(handler, arguments);
}

bool NotesHelperExecutor::shutdown() { return core_->shutdown(); }

std::optional<pid_t> NotesHelperExecutor::helperPid() { return core_->helperPid(); }

// Inside an installation the helper must come from that installation: the environment variable is
// not consulted, and finding no usable candidate ends the search. Outside one, the variable comes
// first and then the folder of the running program.
std::optional<std::string> NotesHelperExecutor::locateHelper(
    const std::map<std::string, std::string>& env, const std::string& ownExecutable,
    platform::FileSystem& fs) {
  const std::string name(helperExecutableName);
  if (auto prefix = AppEnvironment::installPrefix(ownExecutable, fs)) {
    for (const std::string& candidate :
         {AppEnvironment::notesHelperIn(*prefix + "/share/klovi"), *prefix + "/bin/" + name}) {
      if (!isExecutableFile(fs, candidate)) continue;
      if (auto inside = insideOf(fs, candidate, *prefix)) return inside;
    }
    return std::nullopt;
  }
  if (auto given = env.find("KLOVI_NOTES_HELPER"); given != env.end() && !given->second.empty()) {
    // A variable that is set is final. If it names nothing executable the answer is none, not the
    // helper next to the program.
    if (isExecutableFile(fs, given->second)) return given->second;
    return std::nullopt;
  }
  const std::string beside = platform::parentPath(ownExecutable) + "/" + name;
  if (isExecutableFile(fs, beside)) return beside;
  return std::nullopt;
}

}  // namespace klovi::app
