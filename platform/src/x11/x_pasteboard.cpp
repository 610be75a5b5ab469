/*
 * Reads and serves the X clipboard through one hidden window and one thread that owns the
 * connection once it is running. Public calls are posted as tasks, wake that thread through an
 * eventfd and block until it answers. Between tasks the thread drains X events, which count
 * clipboard changes, answer other clients' requests for the content held here, and drop that
 * content when another owner takes over. A task that waits for an answer from the server or
 * another client keeps handling those events meanwhile, so serving goes on during a read.
 */
#include "klovi/platform/x11/x_pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "klovi/platform/x11/x_display.h"
#include "x_extension_libraries.h"

namespace klovi::platform::x11 {
namespace {

// How long an owner gets to answer one conversion before the read counts
// as failed: a hung owner must not hang the caller.
constexpr std::chrono::milliseconds kAnswerTime{1000};

// Builds the Latin-1 form while it checks. Only the two-byte sequences led by 0xc2 or 0xc3 reach
// U+0080 to U+00FF: "é" is c3 a9, giving (3 << 6) | 0x29 = 0xe9. On false, `latin1` may hold the
// part converted so far, so the caller must drop it.
bool isLatin1(std::string_view utf8, std::string& latin1) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      latin1.push_back(static_cast<char>(c));
    } else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      latin1.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3f)));
    } else {
      return false;
    }
  }
  return true;
}

class XPasteboard final : public Pasteboard {
 public:
  // `fixesEvent` is the number the server gave the extension's first event. The serving thread
  // starts last, since its loop uses the atoms, the window and the eventfd set up here.
  XPasteboard(std::unique_ptr<XDisplay> display, const XFixesLibrary& xfixes, int fixesEvent)
      : display_(std::move(display)), dpy_(display_->raw()), fixesEvent_(fixesEvent) {
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    timestamp_ = XInternAtom(dpy_, "TIMESTAMP", False);
    multiple_ = XInternAtom(dpy_, "MULTIPLE", False);
    saveTargets_ = XInternAtom(dpy_, "SAVE_TARGETS", False);
    delete_ = XInternAtom(dpy_, "DELETE", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    property_ = XInternAtom(dpy_, "KLOVI_CLIPBOARD", False);
    stamp_ = XInternAtom(dpy_, "KLOVI_STAMP", False);
    XSetWindowAttributes attributes{};
    // Both the server's time and the chunks of an incremental transfer are learned from property
    // changes on this window, so without this mask those waits would run out.
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent,
                            InputOnly, CopyFromParent, CWEventMask, &attributes);
    xfixes.XFixesSelectSelectionInput(dpy_, window_, clipboard_,
                                      XFixesSetSelectionOwnerNotifyMask |
                                          XFixesSelectionWindowDestroyNotifyMask |
                                          XFixesSelectionClientCloseNotifyMask);
    XSync(dpy_, False);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
  }

  ~XPasteboard() override {
    // Stopping is itself a task, so it runs after the tasks queued before it, and `stop_` is
    // written only on the serving thread and needs no lock.
    post([this] { stop_ = true; });
    thread_.join();
    ::close(wake_);
  }

  std::optional<std::uint64_t> changeCount() override {
    return call<std::optional<std::uint64_t>>([this]() -> std::optional<std::uint64_t> {
      // The round trip brings in every event the server sent before it, so a change made before
      // this call is already counted when the number is returned.
      XSync(dpy_, False);
      drainEvents();
      if (display_->lost()) return std::nullopt;
      return changes_;
    });
  }

  std::optional<ClipboardTargets> read() override {
    return call<std::optional<ClipboardTargets>>([this] { return readOnThread(); });
  }

  bool own(ClipboardTargets content) override {
    // Capturing `content` by reference is sound because call() does not return until the task has
    // run or been turned down.
    return call<bool>([this, &content] { return ownOnThread(std::move(content)); });
  }

 private:
  // Runs `task` on the serving thread and returns its result; the default
  // value once the thread has stopped.
  template <typename T>
  T call(std::function<T()> task) {
    // The promise and the task live on the caller's stack and are used by reference from the
    // serving thread; waiting on the future keeps them alive. Calling this from the serving thread
    // itself would wait forever.
    std::promise<T> done;
    auto answer = done.get_future();
    if (!post([&] { done.set_value(task()); })) return T{};
    return answer.get();
  }

  bool post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked under the same lock the loop takes to set it, so a task is either accepted and run
      // or refused here, never left in the queue with its caller waiting.
      if (stopped_) return false;
      tasks_.push_back(std::move(task));
    }
    // The eventfd keeps its count until it is read, so a task posted after the queue was emptied
    // but before poll() starts still makes poll() return at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    return true;
  }

  void loop() {
    const int xfd = ConnectionNumber(dpy_);
    while (!stop_) {
      runTasks();
      if (stop_) break;
      // Must come right before the poll: Xlib may already have read events into its own queue, and
      // the socket would not show those as readable. XPending also sends out any buffered
      // requests.
      drainEvents();
      pollfd fds[2] = {{wake_, POLLIN, 0}, {xfd, POLLIN, 0}};
      // A lost connection is watched no more: only tasks wake the thread.
      ::poll(fds, display_->lost() ? 1 : 2, -1);
      // Resets the count so the next poll can sleep. The descriptor is non-blocking, so this
      // returns at once when it was the X socket that woke the thread.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
    }
    // Closing the queue and taking what is left happen in one step under the lock; the tasks then
    // run without it.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      left.swap(tasks_);
    }
    // Callers already waiting get their answer; the destructor's own task
    // is among them.
    for (auto& task : left) task();
    XDestroyWindow(dpy_, window_);
  }

  void runTasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run with the lock released, so other threads can go on posting while a slow conversion is
      // under way.
      task();
    }
  }

  void drainEvents() {
    while (!display_->lost() && XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      handle(event);
    }
  }

  // Handles events until one satisfies `wanted`, which is returned, or
  // until the answer time is up.
  std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    const int xfd = ConnectionNumber(dpy_);
    for (;;) {
      while (!display_->lost() && XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        // The event that matches goes to the caller alone and is not passed to handle(); the
        // others are handled as usual.
        if (wanted(event)) return event;
        handle(event);
      }
      if (display_->lost()) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // Only the X socket is watched, so tasks posted meanwhile stay queued until the current one
      // ends. The time left was cut down to whole milliseconds, hence the one added: 3.7 ms left
      // becomes 3, and the poll waits 4 rather than waking early.
      pollfd fd{xfd, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

  void handle(XEvent& event) {
    // Extension events have no fixed number: the server assigns the base at run time and the
    // library defines the offset from it. Each notice counts as a change, including those caused
    // by own().
    if (event.type == fixesEvent_ + XFixesSelectionNotify) {
      ++changes_;
    } else if (event.type == SelectionRequest) {
      serve(event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
      owned_.clear();
      ownedAtoms_.clear();
    }
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None tells the requestor it was refused. It stays so unless a branch below has written the
    // property, so each request gets a reply either way.
    reply.property = None;
    // Older clients may name no property; the convention is then to use the target's own atom as
    // the name.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == clipboard_ && !ownedAtoms_.empty()) {
      if (request.target == targets_) {
        // Xlib takes 32-bit property items as an array of longs, whatever the size of a long, so
        // the atoms are gathered in that type.
        std::vector<unsigned long> atoms{targets_, timestamp_};
        for (const auto& [atom, index] : ownedAtoms_) atoms.push_back(atom);
        XChangeProperty(dpy_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        reply.property = property;
      } else if (request.target == timestamp_) {
        unsigned long stamp = ownedAt_;
        XChangeProperty(dpy_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&stamp), 1);
        reply.property = property;
      } else {
        for (const auto& [atom, index] : ownedAtoms_) {
          if (atom != request.target) continue;
          const std::string& bytes = owned_[index].second;
          // Bigger content would need the incremental protocol, which this
          // owner does not speak: the requestor is told no.
          const long units = std::max(XExtendedMaxRequestSize(dpy_), XMaxRequestSize(dpy_));
          if (static_cast<long>(bytes.size()) > units * 4 - 1024) {
            break;
          }
          XChangeProperty(dpy_, request.requestor, property, atom, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
          reply.property = property;
          break;
        }
      }
    }
    XSendEvent(dpy_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    // A requestor that vanished leaves a BadWindow behind; it must not be
    // taken for the failure of a later call.
    (void)display_->takeError();
  }

  Time serverTime() {
    // Appending nothing leaves the property's value alone but still raises a PropertyNotify, and
    // that event carries the server's clock.
    XChangeProperty(dpy_, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    const auto event = waitFor([this](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ &&
             e.xproperty.atom == stamp_;
    });
    return event ? event->xproperty.time : CurrentTime;
  }

  bool ownOnThread(ClipboardTargets content) {
    if (display_->lost()) return false;
    (void)display_->takeError();
    // Fetched before the new content is stored: the wait handles queued events, and a
    // SelectionClear left from an earlier loss of the clipboard would otherwise wipe that content.
    const Time now = serverTime();
    if (content.empty()) {
      owned_.clear();
      ownedAtoms_.clear();
      XSetSelectionOwner(dpy_, clipboard_, None, now);
      return !display_->takeError().has_value() && XGetSelectionOwner(dpy_, clipboard_) == None;
    }
    owned_ = std::move(content);
    ownedAtoms_.clear();
    for (std::size_t i = 0; i < owned_.size(); ++i) {
      ownedAtoms_.emplace_back(XInternAtom(dpy_, owned_[i].first.c_str(), False), i);
    }
    ownedAt_ = now;
    XSetSelectionOwner(dpy_, clipboard_, window_, now);
    // Setting the owner returns no result, and the server ignores a claim older than the last
    // change of owner, so asking back is what shows whether it took effect.
    const bool owner = XGetSelectionOwner(dpy_, clipboard_) == window_;
    if (!owner) {
      owned_.clear();
      ownedAtoms_.clear();
    }
    return owner && !display_->lost();
  }

  // What one property read gave: its type, format and bytes.
  struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes;
  };

  std::optional<Property> takeProperty() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in four-byte units, so this asks for the whole value at once. Passing True
    // deletes the property once it is read in full, which in an incremental transfer is the signal
    // for the next chunk.
    if (XGetWindowProperty(dpy_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
      return std::nullopt;
    }
    Property property{type, format, {}};
    if (data != nullptr) {
      // Xlib hands 32-bit items as longs.
      const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
      // For format 32 the count is of longs: three atoms give 24 bytes where a long has 8, and
      // readOnThread() takes them apart by the same size.
      property.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    return property;
  }

  // Converts the clipboard to `target`. Outer nothing: no answer in time or
  // an unreadable one; inner nothing: the owner refused that target.
  std::optional<std::optional<Property>> convert(Atom target) {
    // Clears what an earlier conversion may have left, so that it cannot be read as this one's
    // answer.
    XDeleteProperty(dpy_, window_, property_);
    XConvertSelection(dpy_, clipboard_, target, property_, window_, CurrentTime);
    const auto answer = waitFor([this](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window_ &&
             e.xselection.selection == clipboard_;
    });
    if (!answer) return std::nullopt;
    if (answer->xselection.property == None) return std::optional<Property>{};
    // When the owner answers with INCR, this read also deletes that marker, which starts the
    // transfer.
    auto first = takeProperty();
    if (!first) return std::nullopt;
    if (first->type != incr_) return std::optional<Property>{std::move(*first)};
    // The incremental protocol: each chunk arrives as a new value of the
    // property, deleted to ask for the next; an empty chunk ends it.
    Property whole;
    for (;;) {
      // Each chunk gets the full answer time anew, so a long transfer may take longer in total as
      // long as it keeps moving.
      const auto chunk = waitFor([this](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ &&
               e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
      });
      if (!chunk) return std::nullopt;
      auto part = takeProperty();
      if (!part) return std::nullopt;
      if (part->bytes.empty()) break;
      whole.type = part->type;
      whole.format = part->format;
      whole.bytes += part->bytes;
    }
    return std::optional<Property>{std::move(whole)};
  }

  std::optional<ClipboardTargets> readOnThread() {
    if (display_->lost()) return std::nullopt;
    const Window owner = XGetSelectionOwner(dpy_, clipboard_);
    if (owner == None) return ClipboardTargets{};
    // Content held here is copied straight from memory, with no conversion through the server.
    if (owner == window_) return owned_;
    const auto listed = convert(targets_);
    if (!listed) return std::nullopt;
    // An owner that will not list its targets reads as an empty clipboard, not as a failed read.
    if (!*listed || (*listed)->format != 32) return ClipboardTargets{};
    const auto& raw = (*listed)->bytes;
    std::vector<Atom> atoms(raw.size() / sizeof(long));
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      unsigned long value = 0;
      std::memcpy(&value, raw.data() + i * sizeof(long), sizeof value);
      atoms[i] = value;
    }
    ClipboardTargets content;
    for (const Atom atom : atoms) {
      // These name requests to the owner or facts about the selection, not content. Converting
      // DELETE in particular would ask the owner to delete what is selected.
      if (atom == targets_ || atom == multiple_ || atom == timestamp_ || atom == saveTargets_ ||
          atom == delete_ || atom == None) {
        continue;
      }
      const auto data = convert(atom);
      // One target without an answer fails the whole read, so a caller never takes a partial copy
      // for the full content. A target the owner refuses is merely left out below.
      if (!data) return std::nullopt;
      // Only byte data is kept: it is what is served back on a restore.
      if (!*data || (*data)->format != 8) continue;
      char* name = XGetAtomName(dpy_, atom);
      if (name == nullptr) continue;
      content.emplace_back(name, std::move((*data)->bytes));
      XFree(name);
    }
    return content;
  }

  std::unique_ptr<XDisplay> display_;
  Display* dpy_;
  int fixesEvent_;
  Window window_ = None;
  Atom clipboard_, targets_, timestamp_, multiple_, saveTargets_, delete_, incr_, property_, stamp_;
  int wake_ = -1;
  std::thread thread_;

  // Guards `tasks_` and `stopped_`, the state that callers share with the serving thread.
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;

  // Serving-thread state.
  bool stop_ = false;
  std::uint64_t changes_ = 0;
  ClipboardTargets owned_;
  // Each target's atom with its index into `owned_`. Both are filled and cleared together, and an
  // empty list here means requests are refused.
  std::vector<std::pair<Atom, std::size_t>> ownedAtoms_;
  Time ownedAt_ = CurrentTime;
};

}  // namespace

// Offers the same text under several target names, since clients differ in which they ask for.
// STRING means Latin-1, so it is left out when a character does not fit: "é" keeps it, "€" does
// not.
ClipboardTargets plainTextTargets(std::string_view utf8) {
  ClipboardTargets targets{{"UTF8_STRING", std::string(utf8)},
                           {"text/plain;charset=utf-8", std::string(utf8)},
                           {"TEXT", std::string(utf8)}};
  std::string latin1;
  if (isLatin1(utf8, latin1)) targets.emplace_back("STRING", std::move(latin1));
  return targets;
}

// Returns null when the display cannot be opened or XFixes is absent on either side, client
// library or server, because the change count depends on its events.
std::unique_ptr<Pasteboard> openXPasteboard(const std::string& name) {
  auto display = XDisplay::open(name);
  if (!display) return nullptr;
  const XFixesLibrary* xfixes = xfixesOrReport();
  if (xfixes == nullptr) return nullptr;
  int event = 0;
  int error = 0;
  if (xfixes->XFixesQueryExtension(display->raw(), &event, &error) != True) return nullptr;
  // The server speaks the version a client asks for; selection events need 1.
  int major = 1;
  int minor = 0;
  if (xfixes->XFixesQueryVersion(display->raw(), &major, &minor) == 0 || major < 1) {
    return nullptr;
  }
  return std::make_unique<XPasteboard>(std::move(display), *xfixes, event);
}

}  // namespace klovi::platform::x11
