#include "klovi/summarize/reasoning_effort_memo.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "klovi/platform/unicode.h"

namespace klovi::summarize::ReasoningEffortMemo {
namespace {

struct State {
  std::mutex lock;
  std::set<std::string> refusedKeys;
  std::map<std::string, std::shared_ptr<Probe>> inFlight;
};

State& state() {
  static State instance;
  return instance;
}

std::string loweredText(std::string_view body) {
  return platform::unicode::lowercase(platform::unicode::repairedUtf8(body));
}

// The word-boundary pattern, compiled once; a RegexPattern may be shared by
// threads, each making its own matcher.
const icu::RegexPattern* parameterPattern() {
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::RegexPattern* compiled = icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(
            R"(\bthink value\b|\b(reasoning[_ ]?effort|reasoning|thinking)\b)"),
        0, parseError, status);
    return U_SUCCESS(status) ? compiled : nullptr;
  }();
  return pattern;
}

}  // namespace

void Probe::finish() {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.inFlight.find(key_);
  if (it != s.inFlight.end() && it->second.get() == this) s.inFlight.erase(it);
}

std::string key(std::string_view url, std::string_view model) {
  std::string out(url);
  out.push_back('\n');
  out.append(model);
  return out;
}

Claim claim(const std::string& key) {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (s.refusedKeys.contains(key)) return {Claim::Kind::refused, nullptr};
  if (s.inFlight.contains(key)) return {Claim::Kind::busy, nullptr};
  auto probe = std::make_shared<Probe>(key);
  s.inFlight.emplace(key, probe);
  return {Claim::Kind::probe, std::move(probe)};
}

Claim acquire(const std::string& key, const std::function<void()>& onWait, double timeout,
              const MonotonicSource& now) {
  const double t0 = now();
  Claim first = claim(key);
  if (first.kind != Claim::Kind::busy) return first;
  if (onWait) onWait();
  // Threads have no task cancellation here; the loop ends by its own limits.
  for (;;) {
    double t = now();
    if (t0 + timeout <= t) return {Claim::Kind::timedOut, nullptr};
    if (t0 + 5 <= t) return {Claim::Kind::unprobed, nullptr};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t = now();
    if (t0 + timeout <= t) return {Claim::Kind::timedOut, nullptr};
    Claim again = claim(key);
    switch (again.kind) {
      case Claim::Kind::refused:
        return again;
      case Claim::Kind::probe:
        // The other call finished without a refusal: send "none" unprobed.
        again.probe->finish();
        return {Claim::Kind::unprobed, nullptr};
      default:
        break;
    }
  }
}

void recordRefusal(const std::string& key) {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.refusedKeys.insert(key);
}

bool bodyRefusesReasoningEffort(int status, std::string_view body) {
  return status == 400 && loweredText(body).find("reasoning") != std::string::npos;
}

bool mentionsReasoningParameter(std::string_view body) {
  const icu::RegexPattern* pattern = parameterPattern();
  if (pattern == nullptr) return false;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(loweredText(body));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace klovi::summarize::ReasoningEffortMemo
