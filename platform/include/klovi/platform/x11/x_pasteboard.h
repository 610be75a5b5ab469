// The clipboard of an X11 session (the CLIPBOARD selection), the Linux
// stand-in for the general pasteboard.
//
// Content is one item: the targets the owner offers (type names such as
// "UTF8_STRING" or "image/png") with their bytes. Reading asks the owner for
// TARGETS, then for each target's bytes. Writing is owning the selection:
// this object serves the content to every client that asks until another
// client takes the selection or the object is destroyed. The change count
// counts owner changes (XFixes), this object's own included, so a caller
// can tell whether anyone copied since it last looked.
//
// Threads: every call may come from any thread; calls are served one at a
// time by the object's own thread, which also answers other clients.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::platform::x11 {

// Target name and bytes, in the order the owner listed them.
using ClipboardTargets = std::vector<std::pair<std::string, std::string>>;

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Owner changes of CLIPBOARD seen since this object was made, counting
  // every change the server handled before this call. Nothing when the
  // display is gone. Blocks for one round trip.
  virtual std::optional<std::uint64_t> changeCount() = 0;

  // The current content. An empty list: nobody owns the clipboard (or the
  // owner offers nothing readable). Nothing: the owner did not answer within
  // a second, answered in a way that cannot be read, or the display is
  // gone. Protocol targets (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS,
  // DELETE) are left out. Blocks while the owner answers.
  virtual std::optional<ClipboardTargets> read() = 0;

  // Owns the clipboard with `content` and serves it; an empty list gives the
  // clipboard up (no owner). False when the server did not make this object
  // the owner or the display is gone. Blocks for a few round trips.
  virtual bool own(ClipboardTargets content) = 0;
};

// The usual targets of a plain text: UTF8_STRING, text/plain;charset=utf-8,
// TEXT, and STRING when the text is all Latin-1. Requires: valid UTF-8.
ClipboardTargets plainTextTargets(std::string_view utf8);

// A pasteboard on the display `name` (":N"), or nothing when the display
// is unavailable or lacks XFixes.
std::unique_ptr<Pasteboard> openXPasteboard(const std::string& name);

}  // namespace klovi::platform::x11
