// platform::Clipboard: the desktop's clipboard, the stand-in for the
// system's pasteboard. The screens' toolkit holds the real one (gui/ kit's
// QtClipboard over the application's Qt clipboard); whatever copies takes
// this interface.
//
// Threading: the main thread (the application's event loop), as the
// toolkit's clipboard is.
#pragma once

#include <string>
#include <vector>

namespace klovi::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Replaces what the clipboard holds with `text` (UTF-8).
  virtual void setText(const std::string& text) = 0;
  // Replaces it with `urls` (file and web links, as a file manager copies
  // them).
  virtual void setUrls(const std::vector<std::string>& urls) = 0;
};

}  // namespace klovi::platform
