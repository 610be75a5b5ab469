/*
 * Posts one banner through a blocking D-Bus call and sorts the outcome into success, notFound or
 * io. handToAppOnBus only captures the address and time-out; each invocation of the function it
 * returns runs callOnce, which opens its own connection, sends the call, waits for the reply and
 * closes the connection. No connection is kept between calls, so an application that has started
 * or quit since the last banner is noticed by the next.
 */
#include "app_handover.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>

namespace klovi::recorder {
namespace {

constexpr const char* kService = "com.brenlow.klovi";
constexpr const char* kPath = "/com/brenlow/klovi";
constexpr const char* kInterface = "com.brenlow.klovi";

// Both names mean nobody owns the service; other errors, a time-out included, become io.
bool noOwner(const sd_bus_error& error) {
  return sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
         sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

std::expected<void, platform::Error> callOnce(const std::string& address,
                                              std::chrono::milliseconds timeout,
                                              const BannerHandOver& banner) {
  if (address.empty())
    return std::unexpected(platform::Error::notFound(kService, "no session bus"));
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return std::unexpected(platform::Error::io("sd_bus_new failed"));
  auto unref = [&bus] { sd_bus_flush_close_unref(bus); };
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    unref();
    return std::unexpected(platform::Error::notFound(kService, "the session bus is unreachable"));
  }
  sd_bus_message* call = nullptr;
  int rc = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "PostBanner");
  // The application is never started for a banner: without it, the
  // recorder posts the banner itself.
  if (rc >= 0) rc = sd_bus_message_set_auto_start(call, 0);
  if (rc >= 0) {
    rc = sd_bus_message_append(call, "sssss", banner.title.c_str(), banner.body.c_str(),
                               banner.sound.c_str(), banner.click.c_str(), banner.target.c_str());
  }
  // One check covers all three building steps, since each is skipped after a failure; call is
  // still null if creation failed, which the unref accepts.
  if (rc < 0) {
    sd_bus_message_unref(call);
    unref();
    return std::unexpected(platform::Error::io("PostBanner: " + platform::errnoMessage(-rc)));
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // sd-bus takes microseconds and reads 0 as its default time-out, so zero or negative values are
  // raised to 1 ms: 250 becomes 250000, 0 becomes 1000.
  const auto usec = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1)) * 1000;
  rc = sd_bus_call(bus, call, usec, &error, &reply);
  std::expected<void, platform::Error> result;
  if (rc < 0) {
    // Copied into a string because sd_bus_error_free below releases the error's text.
    const std::string message =
        error.message != nullptr ? std::string(error.message) : platform::errnoMessage(-rc);
    result = noOwner(error) ? std::unexpected(platform::Error::notFound(kService, message))
                            : std::unexpected(platform::Error::io("PostBanner: " + message));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  unref();
  return result;
}

}  // namespace

HandToApp handToAppOnBus(std::string busAddress, std::chrono::milliseconds timeout) {
  return [address = std::move(busAddress), timeout](const BannerHandOver& banner) {
    return callOnce(address, timeout, banner);
  };
}

}  // namespace klovi::recorder
