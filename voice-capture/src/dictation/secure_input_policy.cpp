#include "klovi/voice/dictation/secure_input_policy.h"

namespace klovi::voice::secure_input_policy {

std::optional<SecureInputCause> refusal(const SecureInputState& state,
                                        const std::optional<DictationInsertionTarget>& target) {
  const std::string label = target ? target->appName : kTheFrontApp;
  if (state.focusedElementIsSecure) {
    if (*state.focusedElementIsSecure) return SecureFocusedField{label};
    // The front application's own focused field is an ordinary one: secure
    // input held elsewhere does not reach it.
    if (target && state.focusedPID && target->pid && *state.focusedPID == *target->pid) {
      return std::nullopt;
    }
  }
  if (!state.processWideEnabled) return std::nullopt;
  if (!state.holderPID || !target || !target->pid) return SecureSystemWide{state.holderName};
  if (*state.holderPID == *target->pid) return SecureFrontApp{label};
  return std::nullopt;
}

}  // namespace klovi::voice::secure_input_policy
