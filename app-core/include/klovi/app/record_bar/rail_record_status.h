// app::RailRecordStatus: how the rail's record button is drawn (glyph,
// ring, wash, dimming), what it reads out, its help, the caption under it,
// the groups of its details popover and the offers the popover makes; a
// pure function of what the record bar model publishes, the button's
// control and the action the button itself asked for. Also the ring's
// breathing geometry and the spoken form of an elapsed time.
//
// Threading: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/record_bar/rail_record_control.h"
#include "klovi/app/record_bar/record_bar_state.h"

namespace klovi::app {

struct RailRecordStatus {
  enum class Glyph { record, stop };
  enum class Ring { none, steady, breathing };
  enum class Wash { neutral, recording, disabled };

  struct Caption {
    enum class Tint { neutral, orange };
    enum class Ink { primary, secondary };
    enum class Action { none, details };

    std::optional<std::string> glyph;
    Tint tint = Tint::neutral;
    bool showsProgress = false;
    std::optional<std::string> text;
    bool monospacedDigits = false;
    Ink ink = Ink::secondary;
    Action action = Action::none;
    bool warningOpensDetails = false;

    bool isActionable() const { return action != Action::none; }
    static Caption silent() { return {}; }

    friend bool operator==(const Caption&, const Caption&) = default;
  };

  struct DetailGroup {
    enum class Kind { actionError, destination };

    Kind kind = Kind::actionError;
    std::string title;
    std::string message;

    friend bool operator==(const DetailGroup&, const DetailGroup&) = default;
  };

  struct RingFrame {
    double diameter = 0;
    double opacity = 0;

    friend bool operator==(const RingFrame&, const RingFrame&) = default;
  };

  static constexpr double kBreathPeriod = 2.4;
  static constexpr RingFrame kStaticRing{42, 0.55};

  Glyph glyph = Glyph::record;
  Ring ring = Ring::none;
  Wash wash = Wash::neutral;
  bool dimmed = false;
  std::string accessibilityValue;
  std::string help;
  Caption caption;
  std::vector<DetailGroup> details;
  bool offersOpenGeneral = false;
  bool offersDismiss = false;
  bool offersOpenLog = false;

  // `control` must be RailRecordControl::resolve(state, busy); `localAction`
  // is the action this button asked for that has not finished yet.
  static RailRecordStatus resolve(const RailRecordControl& control, const RecordBarState& state,
                                  bool busy, std::optional<RailRecordControl::Action> localAction,
                                  const std::optional<RecordBarDestination>& destination,
                                  const std::optional<std::string>& actionError);

  // "1 hour 2 minutes 5 seconds", "0 seconds"; negative counts as 0.
  static std::string spokenElapsed(std::int64_t seconds);
  // The breathing ring `t` seconds into its cycle.
  static RingFrame breath(double t);

  friend bool operator==(const RailRecordStatus&, const RailRecordStatus&) = default;
};

// "record.circle", "stop.fill".
std::string_view rawValue(RailRecordStatus::Glyph glyph);

}  // namespace klovi::app
