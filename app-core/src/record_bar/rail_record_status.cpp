/*
 * Works out everything the record button shows besides its action: ring, wash, caption, help,
 * spoken text and the details list. resolve is a pure function that first reduces its inputs to a
 * few plain flags, then fills in each part from them. A command in progress outranks the recording
 * state, and that in turn outranks warnings, which move into the details when the caption has no
 * room for them.
 */
#include "klovi/app/record_bar/rail_record_status.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "klovi/app/record_bar/record_bar_model.h"

namespace klovi::app {
namespace {

using Action = RailRecordControl::Action;
using Caption = RailRecordStatus::Caption;

constexpr const char* kWarningSymbol = "exclamationmark.triangle.fill";

// Absent when absent or only white space and line breaks; otherwise the
// text unchanged.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The unsigned type matters: isspace is undefined for negative values, which a signed char gives
  // for UTF-8 bytes.
  for (unsigned char c : *text) {
    if (!std::isspace(c)) return text;
  }
  return std::nullopt;
}

// Just 1 takes the singular, so 0 gives "0 seconds".
std::string plural(std::int64_t count, std::string_view unit) {
  return fmt::format("{} {}{}", count, unit, count == 1 ? "" : "s");
}

// The shared look of a warning that takes over the caption and opens the details when pressed.
Caption attention(std::string text) {
  Caption caption;
  caption.glyph = kWarningSymbol;
  caption.tint = Caption::Tint::orange;
  caption.text = std::move(text);
  caption.ink = Caption::Ink::primary;
  caption.action = Caption::Action::details;
  return caption;
}

}  // namespace

std::string_view rawValue(RailRecordStatus::Glyph glyph) {
  return glyph == RailRecordStatus::Glyph::stop ? "stop.fill" : "record.circle";
}

// The control should be resolved from the same state: glyph, ring and wash follow
// control.isRecording, while caption and spoken text follow state.kind.
RailRecordStatus RailRecordStatus::resolve(const RailRecordControl& control,
                                           const RecordBarState& state, bool busy,
                                           std::optional<Action> localAction,
                                           const std::optional<RecordBarDestination>& destination,
                                           const std::optional<std::string>& actionError) {
  const std::optional<std::string> error = present(actionError);
  const std::optional<std::string> name =
      destination ? present(destination->displayName) : std::nullopt;
  const std::optional<std::string> detail =
      destination ? present(destination->detail) : std::nullopt;
  // Plain values: g++ 12 misjudges optionals copied around this function
  // as maybe uninitialised.
  const Action local = localAction.value_or(Action::none);
  // Either a busy app or a command started from this button blocks it. The local command is the
  // more specific, so the texts below test it before busy.
  const bool occupied = busy || local != Action::none;
  const bool recording = state.kind == RecordBarState::Kind::recording;
  const bool hasElapsed = recording && state.elapsed.has_value();
  const std::int64_t elapsed = hasElapsed ? *state.elapsed : 0;
  // Having no destination at all is not a warning; only one that reports itself invalid is.
  const bool invalidDestination = destination && !destination->valid;

  RailRecordStatus status;
  status.glyph = control.isRecording ? Glyph::stop : Glyph::record;
  if (control.isRecording) {
    status.ring = occupied ? Ring::steady : Ring::breathing;
    status.wash = Wash::recording;
  } else {
    status.ring = Ring::none;
    status.wash = (occupied || control.enabled) ? Wash::neutral : Wash::disabled;
  }
  status.dimmed = occupied;

  // Brings its own comma, so it can be appended as it is and adds nothing when the time is
  // unknown.
  const std::string spoken = hasElapsed ? ", " + spokenElapsed(elapsed) : "";
  if (recording) {
    if (local == Action::start) {
      status.accessibilityValue = "Recording; start command finishing" + spoken;
    } else if (local == Action::stop) {
      status.accessibilityValue = "Recording; stopping requested" + spoken;
    } else if (busy) {
      status.accessibilityValue = "Recording; a command is in progress" + spoken;
    } else {
      status.accessibilityValue = hasElapsed ? "Recording, " + spokenElapsed(elapsed)
                                             : "Recording; elapsed time unavailable";
    }
  } else if (local == Action::start) {
    status.accessibilityValue = "Starting recording";
  } else if (local == Action::stop) {
    status.accessibilityValue = "Stopping recording";
  } else if (busy) {
    status.accessibilityValue = "Working\u2026";
  } else {
    status.accessibilityValue = "Not recording" + (error ? ". " + *error : "");
  }

  status.help = control.help;
  // An error joins the help only when idle, since otherwise the help describes the running work.
  if (!recording && !occupied && error) status.help += "\n" + *error;

  const bool warns = error.has_value() || invalidDestination;
  if (occupied) {
    status.caption.showsProgress = true;
    status.caption.text = local == Action::start  ? "Starting\u2026"
                          : local == Action::stop ? "Stopping\u2026"
                                                  : "Working\u2026";
    // The caption keeps its progress text, and this flag is what still leads to the warning.
    status.caption.warningOpensDetails = warns;
  } else if (recording) {
    status.caption.text = hasElapsed ? RecordBarModel::formatElapsed(elapsed) : "Recording";
    status.caption.monospacedDigits = hasElapsed;
    status.caption.ink = Caption::Ink::primary;
    status.caption.warningOpensDetails = warns;
  } else if (error) {
    // An error goes before a bad destination when both exist, but the details below list both.
    status.caption = attention("Needs attention");
  } else if (invalidDestination) {
    status.caption = attention("Check destination");
  } else {
    status.caption.text = "Start recording";
  }

  // The error is added first, so it stands above the destination.
  if (error) {
    status.details.push_back({DetailGroup::Kind::actionError, "What Klovi reported", *error});
  }
  if (destination) {
    std::string message;
    if (destination->valid) {
      // A valid destination shows its name and an invalid one its explanation, each with a
      // fallback when the text is absent or blank.
      message = name.value_or("The destination is set up, but it did not report a name.");
    } else {
      message = detail.value_or(
          "Klovi can't use this destination as set up. Choose it again under \u201cSave to\u201d "
          "in General.");
    }
    status.details.push_back({DetailGroup::Kind::destination, "Destination", message});
  }

  status.offersOpenGeneral = invalidDestination;
  // An error can be dismissed only when idle, while the log is offered whenever there is an error.
  status.offersDismiss = !recording && !occupied && error.has_value();
  status.offersOpenLog = error.has_value();
  return status;
}

// Leaves out units that are zero: 3661 gives "1 hour 1 minute 1 second" and 3600 just "1 hour".
// Negative input counts as 0.
std::string RailRecordStatus::spokenElapsed(std::int64_t seconds) {
  const std::int64_t total = std::max<std::int64_t>(0, seconds);
  const std::int64_t h = total / 3600;
  const std::int64_t m = (total % 3600) / 60;
  const std::int64_t s = total % 60;
  std::string text;
  const auto add = [&text](std::string part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (total >= 3600) add(plural(h, "hour"));
  if (m != 0) add(plural(m, "minute"));
  // The empty test makes 0 read "0 seconds" instead of nothing.
  if (s != 0 || text.empty()) add(plural(s, "second"));
  return text;
}

// The cosine gives a smooth swing of p from 0 to 1 and back over one period, with t in the same
// unit as kBreathPeriod. At t = 0 the frame is 42 and 0.35, and half a period later 46 and 0.65,
// so the loop restarts without a jump.
RailRecordStatus::RingFrame RailRecordStatus::breath(double t) {
  const double p = (1 - std::cos(2 * std::numbers::pi * t / kBreathPeriod)) / 2;
  return {42 + 4 * p, 0.35 + 0.3 * p};
}

}  // namespace klovi::app
