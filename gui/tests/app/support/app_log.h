// Test support: what a klovi-app child has said on standard error, read
// line by line as a test waits for a line.
//
// Threads: one object belongs to one thread.
#pragma once

#include <string>
#include <string_view>

#include "klovi/testing/child_process.h"

namespace klovi::gui::app::testing {

class AppLog {
 public:
  // Whether a line read so far holds `text`.
  bool said(std::string_view text) const { return seen_.find(text) != std::string::npos; }
  // Reads the app's lines until one holds `text` (at once when a line read
  // before did); false when its standard error ends first.
  bool await(klovi::testing::ChildProcess& app, std::string_view text);
  // Every line read so far, for a failure's message.
  const std::string& text() const { return seen_; }

 private:
  std::string seen_;
};

}  // namespace klovi::gui::app::testing
