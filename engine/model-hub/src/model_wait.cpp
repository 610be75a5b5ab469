/*
 * Decides whether and when to try again after a failed fetch of the speech model, carries out the
 * wait and words the notice for it. nextDelay() first rules out failures that count as permanent,
 * then takes a step from a fixed table if it still fits the budget. sleep() spends that delay in
 * slices, so that a wake-up check or a stop request is noticed between them. Clock, sleeper and
 * file system are passed in by the caller.
 */
#include "klovi/model_hub/model_wait.h"

#include <fmt/format.h>

#include <cmath>
#include <regex>

#include "klovi/model_hub/speech_model_source.h"

namespace klovi::engine {
namespace {

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray
// continuation byte, so that malformed text still advances).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// `description` on one line (every line break a space; CR LF one break),
// cut to its first `limit` characters.
std::string oneLine(std::string_view description, std::size_t limit) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < description.size() && characters < limit;) {
    const unsigned char c = static_cast<unsigned char>(description[i]);
    // Capped at the bytes left, so a sequence cut off at the end of the text is not read past.
    std::size_t length = std::min(sequenceLength(c), description.size() - i);
    std::string_view sequence = description.substr(i, length);
    bool lineBreak = c == '\n' || c == '\v' || c == '\f' || c == '\r' || sequence == "\xC2\x85" ||
                     sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
    // CR LF is stepped over as one unit: "a\r\nb" becomes "a b" and counts as three characters.
    if (c == '\r' && i + 1 < description.size() && description[i + 1] == '\n') length = 2;
    if (lineBreak) {
      out.push_back(' ');
    } else {
      out.append(sequence);
    }
    i += length;
    ++characters;
  }
  return out;
}

}  // namespace

ModelWait::Sleeper ModelWait::defaultSleep(platform::Clock& clock) {
  // The clock is captured by reference and must outlive the returned function.
  return [&clock](double seconds) {
    // Written as a negation so that NaN is turned away too, before the cast to whole nanoseconds.
    if (!(seconds > 0)) return;
    clock.sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds)));
  };
}

ModelWait::Sleeper ModelWait::defaultSleep(platform::Clock& clock, std::stop_token stop) {
  // A token with no stop source can never be stopped, so the plain sleeper does.
  if (!stop.stop_possible()) return defaultSleep(clock);
  return [&clock, stop](double seconds) {
    if (!(seconds > 0)) return;
    // A stop request ends the wait early; the caller looks at the token.
    (void)clock.waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::duration<double>(seconds)),
                        stop);
  };
}

bool ModelWait::isSpeechModelOnDisk(platform::FileSystem& fs, std::string_view model,
                                    std::string_view root) {
  return LocalModelResolver::resolve(fs, model, root).kind ==
         WhisperModelSource::Kind::kLocalFolder;
}

std::function<bool()> ModelWait::lockWaitTick(platform::Clock& clock, std::function<bool()> check,
                                              double checkEvery) {
  struct State {
    std::optional<std::chrono::steady_clock::time_point> lastAt;
    bool last = false;
  };
  // Shared ownership makes copies of the returned function use one cache, and lets the lambda
  // change the state although its captures are const.
  auto state = std::make_shared<State>();
  return [&clock, check = std::move(check), checkEvery, state] {
    const auto now = clock.monotonicNow();
    // The first call has no lastAt and so always runs the check; later calls repeat its answer
    // until checkEvery seconds have gone by.
    if (state->lastAt && std::chrono::duration<double>(now - *state->lastAt).count() < checkEvery) {
      return state->last;
    }
    state->lastAt = now;
    state->last = check();
    return state->last;
  };
}

std::optional<double> ModelWait::retryDelay(std::int64_t attempt, double elapsed) {
  if (!std::isfinite(elapsed)) return std::nullopt;
  static constexpr double kDelays[] = {30, 60, 120, 300, 600};
  // Attempts count from 1. Attempt 0 is treated as 1 and gives 30 seconds; attempt 9 is treated as
  // 5 and gives 600.
  const std::int64_t clamped = std::clamp<std::int64_t>(attempt, 1, 5);
  const double delay = kDelays[clamped - 1];
  // The delay must end strictly before the budget does, otherwise the empty result tells the
  // caller to give up. A negative elapsed time counts as zero.
  if (std::max(elapsed, 0.0) + delay < kBudget) return delay;
  return std::nullopt;
}

bool ModelWait::sleep(double seconds, const std::function<bool()>& wakeEarly,
                      const Sleeper& sleeper) {
  // A default token can never be stopped, so no cancellation comes back.
  return sleep(seconds, wakeEarly, sleeper, std::stop_token()).value_or(false);
}

// Gives true when wakeEarly ended the wait, false when the time ran out and an error on a stop
// request. A zero, negative or non-finite duration returns false at once, without a look at the
// token or wakeEarly.
std::expected<bool, ModelWait::Failure> ModelWait::sleep(double seconds,
                                                         const std::function<bool()>& wakeEarly,
                                                         const Sleeper& sleeper,
                                                         std::stop_token stop) {
  if (!std::isfinite(seconds) || !(seconds > 0)) return false;
  double remaining = seconds;
  while (remaining > 0) {
    if (stop.stop_requested()) return std::unexpected(Failure::cancellation());
    const double slice = std::min(remaining, kSlice);
    sleeper(slice);
    // Asked again after the slice, so that a stop that arrived during it wins over wakeEarly.
    if (stop.stop_requested()) return std::unexpected(Failure::cancellation());
    if (wakeEarly && wakeEarly()) return true;
    // Counts the time asked for, not the time measured, so a slow wakeEarly lengthens the whole
    // wait.
    remaining -= slice;
  }
  return false;
}

// Domain and code must match as a pair: 13 is permanent under NSPOSIXErrorDomain but not under
// NSCocoaErrorDomain.
bool ModelWait::isPermanent(std::string_view domain, std::int64_t code) {
  if (domain == "NSPOSIXErrorDomain") return code == 28 || code == 13 || code == 1 || code == 30;
  if (domain == "NSCocoaErrorDomain") {
    return code == 640 || code == 513 || code == 257 || code == 642;
  }
  return false;
}

// Looks at no more than the first 16 structured pairs, then searches the description for pairs
// written out as text, such as "Domain=NSPOSIXErrorDomain Code=13". One permanent pair in either
// place is enough.
bool ModelWait::isPermanent(const Failure& failure) {
  std::size_t looked = 0;
  for (const auto& [domain, code] : failure.codes) {
    if (++looked > 16) break;
    if (isPermanent(domain, code)) return true;
  }
  // Static, so the pattern is compiled once and not on every call.
  static const std::regex kNamed("Domain=([A-Za-z0-9_.]+) Code=(-?[0-9]+)");
  for (std::sregex_iterator it(failure.description.begin(), failure.description.end(), kNamed), end;
       it != end; ++it) {
    const std::string digits = (*it)[2].str();
    std::int64_t code = 0;
    try {
      code = std::stoll(digits);
    } catch (const std::out_of_range&) {
      continue;  // a code that does not fit names no pair of ours
    }
    if (isPermanent((*it)[1].str(), code)) return true;
  }
  return false;
}

std::string ModelWait::summary(std::string_view description) { return oneLine(description, 200); }

double ModelWait::elapsedSince(std::chrono::steady_clock::time_point started,
                               platform::Clock& clock) {
  return std::chrono::duration<double>(clock.monotonicNow() - started).count();
}

// An empty result means no further try, either because the failure is permanent or because the
// next delay no longer fits the budget.
std::optional<double> ModelWait::nextDelay(const Failure& failure, std::int64_t attempt,
                                           double elapsed) {
  if (isPermanent(failure)) return std::nullopt;
  return retryDelay(attempt, elapsed);
}

// The delay is rounded up, so 29.2 seconds is shown as 30s.
std::string ModelWait::retryNotice(const Failure& failure, double delay) {
  // A description may come from anywhere and is cut; a notice is ours and
  // names a folder the user must see whole.
  return fmt::format("waiting: couldn't fetch the speech model ({}) — trying again in {}s…",
                     failure.notice.empty() ? summary(failure.description)
                                            : oneLine(failure.notice, std::string::npos),
                     static_cast<std::int64_t>(std::ceil(delay)));
}

}  // namespace klovi::engine
