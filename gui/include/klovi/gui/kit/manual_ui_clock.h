// kit::ManualUiClock: a UiClock for tests and the gallery that moves only
// when told. advance() fires, in deadline order, every timer whose deadline
// it reaches, including timers that those actions start within the span.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

class ManualUiClock final : public UiClock {
 public:
  double now() override { return now_; }
  UiTimer after(double seconds, std::function<void()> action) override;

  // Moves time on by `seconds` (ignored when negative), firing what is due.
  void advance(double seconds);
  // The number of timers neither fired nor cancelled.
  int pending() const;

 private:
  struct Entry {
    std::shared_ptr<bool> live;
    std::function<void()> action;
  };
  double now_ = 1000.0;
  std::uint64_t sequence_ = 0;
  std::map<std::pair<double, std::uint64_t>, Entry> timers_;
};

}  // namespace klovi::gui::kit
