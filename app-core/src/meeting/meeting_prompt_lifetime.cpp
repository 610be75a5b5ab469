/*
 * Decides what becomes of a prompt when its application leaves or returns to the microphone; it
 * keeps no state, and the caller carries out the step.
 */
#include "klovi/app/meeting/meeting_prompt_lifetime.h"

namespace klovi::app {

MeetingPromptLifetime::Step MeetingPromptLifetime::step(bool promptOutstanding, bool holderPresent,
                                                        bool holderForgotten,
                                                        bool withdrawalScheduled) {
  if (!promptOutstanding) return withdrawalScheduled ? Step::cancelWithdrawal : Step::none;
  // Comes before the presence test, so a forgotten holder's prompt goes at once, with or without a
  // timer pending.
  if (holderForgotten) return Step::withdrawNow;
  if (holderPresent) return withdrawalScheduled ? Step::cancelWithdrawal : Step::none;
  return withdrawalScheduled ? Step::none : Step::scheduleWithdrawal;
}

}  // namespace klovi::app
