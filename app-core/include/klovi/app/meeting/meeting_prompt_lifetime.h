// app::MeetingPromptLifetime: when a meeting prompt still on screen is
// withdrawn. Once its application has let go of the microphone a
// withdrawal is scheduled; it is cancelled when the application comes back,
// and the prompt goes at once when the latches have forgotten the
// application.
//
// Pure: any thread.
#pragma once

namespace klovi::app {

class MeetingPromptLifetime {
 public:
  MeetingPromptLifetime() = delete;

  // Seconds between arming the withdrawal timer and its firing.
  static constexpr double kWithdrawAfterIdle = 120;

  enum class Step { none, scheduleWithdrawal, cancelWithdrawal, withdrawNow };

  // A forgotten holder wins over a present one; a scheduled withdrawal is
  // never scheduled again.
  static Step step(bool promptOutstanding, bool holderPresent, bool holderForgotten,
                   bool withdrawalScheduled);
};

}  // namespace klovi::app
