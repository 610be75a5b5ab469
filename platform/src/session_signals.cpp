/*
 * Sends signals without arguments over its own sd-bus connection. When the address is empty or
 * connecting fails, the object still exists, and each post() answers false.
 */
#include "klovi/platform/session_signals.h"

#include <systemd/sd-bus.h>

namespace klovi::platform {
namespace {

class BusSessionSignals final : public SessionSignals {
 public:
  explicit BusSessionSignals(const std::string& address) {
    if (address.empty()) return;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return;
    }
    bus_ = bus;
  }
  ~BusSessionSignals() override {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  bool post(const BusSignal& signal) override {
    if (bus_ == nullptr) return false;
    if (sd_bus_emit_signal(bus_, signal.path.c_str(), signal.interface.c_str(),
                           signal.member.c_str(), "") < 0) {
      return false;
    }
    // Emitting may only queue the message. The flush blocks until it is written out, so true means
    // it left this process, not that anyone received it.
    return sd_bus_flush(bus_) >= 0;
  }

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace

std::unique_ptr<SessionSignals> makeSessionSignals(const std::string& busAddress) {
  return std::make_unique<BusSessionSignals>(busAddress);
}

}  // namespace klovi::platform
