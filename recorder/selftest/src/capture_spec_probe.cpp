/*
 * Answers the capture engine's sound-server calls from constants, with no connection behind them.
 * A question about one device, default or watch fails with notFound, while a list query succeeds
 * with an empty list, so the caller goes down its error path for the first and its no-devices path
 * for the second. openCapture() alone changes state: it appends to the list that requested()
 * returns.
 */
#include "capture_spec_probe.h"

namespace klovi::recorder::selftest {
namespace {

// Returning the bare unexpected lets one helper serve functions whose expected types hold
// different values.
std::unexpected<platform::AudioError> nothing() {
  return std::unexpected(
      platform::AudioError{platform::AudioError::Kind::notFound, 0, "no device in a self-test"});
}

}  // namespace

std::expected<std::string, platform::AudioError> CaptureSpecProbe::defaultOutput() {
  return nothing();
}
std::expected<std::string, platform::AudioError> CaptureSpecProbe::defaultInput() {
  return nothing();
}
std::expected<std::vector<platform::AudioDevice>, platform::AudioError>
CaptureSpecProbe::outputs() {
  return std::vector<platform::AudioDevice>{};
}
std::expected<std::vector<platform::AudioDevice>, platform::AudioError> CaptureSpecProbe::inputs() {
  return std::vector<platform::AudioDevice>{};
}
std::expected<platform::AudioDevice, platform::AudioError> CaptureSpecProbe::output(
    std::string_view) {
  return nothing();
}
std::expected<platform::AudioDevice, platform::AudioError> CaptureSpecProbe::input(
    std::string_view) {
  return nothing();
}
std::expected<std::vector<platform::AudioPlayback>, platform::AudioError>
CaptureSpecProbe::playbacks() {
  return std::vector<platform::AudioPlayback>{};
}
std::expected<std::vector<platform::AudioRecording>, platform::AudioError>
CaptureSpecProbe::recordings() {
  return std::vector<platform::AudioRecording>{};
}
// A default-constructed state counts as success, unlike the failing defaultInput().
std::expected<platform::AudioInputState, platform::AudioError> CaptureSpecProbe::inputState() {
  return platform::AudioInputState{};
}
std::string CaptureSpecProbe::monitorOf(std::string_view) { return ""; }

std::expected<std::unique_ptr<platform::AudioCapture>, platform::AudioError>
CaptureSpecProbe::openCapture(const std::string&, const platform::AudioSpec& spec,
                              std::chrono::microseconds, platform::CaptureCallbacks) {
  // Stored before the failure is returned, so requested() shows the spec although no capture
  // opens; repeated requests add repeated entries.
  requested_.push_back(spec);
  return std::unexpected(
      platform::AudioError{platform::AudioError::Kind::refused, 0, "no device in a self-test"});
}

std::expected<std::unique_ptr<platform::AudioWatch>, platform::AudioError> CaptureSpecProbe::watch(
    std::function<void(const platform::AudioEvent&)>) {
  // The handler is dropped without being called.
  return nothing();
}

}  // namespace klovi::recorder::selftest
