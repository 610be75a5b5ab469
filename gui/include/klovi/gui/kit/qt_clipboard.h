// gui::kit::QtClipboard: platform::Clipboard over the application's Qt
// clipboard, the one real clipboard of klovi-app. Every copy of the
// screens goes through it, and the application's model takes it as its
// platform::Clipboard.
//
// Threading: main thread only (the QGuiApplication's).
#pragma once

#include <string>
#include <vector>

#include "klovi/platform/clipboard.h"

namespace klovi::gui::kit {

class QtClipboard final : public platform::Clipboard {
 public:
  void setText(const std::string& text) override;
  void setUrls(const std::vector<std::string>& urls) override;

  // The process's one, over the QGuiApplication's clipboard. Requires: a
  // QGuiApplication.
  static QtClipboard& application();
};

}  // namespace klovi::gui::kit
