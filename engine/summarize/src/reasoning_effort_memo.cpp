/*
 * Remembers, per key built from a URL and a model, which requests were refused, and lets one
 * caller at a time find out. The first claim on a key gets a Probe; later ones get busy, and
 * acquire waits until that probe finishes, a refusal is recorded or time runs out. One mutex
 * guards all the sets, and the condition variable wakes waiters when a key is refused or released.
 * The remaining functions classify an error response from its status and body.
 */
#include "klovi/summarize/reasoning_effort_memo.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <chrono>

#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::summarize {
namespace {

std::string loweredText(std::string_view body) {
  return platform::unicode::lowercase(platform::unicode::repairedUtf8(body));
}

// The word-boundary pattern, compiled once; a RegexPattern may be shared by
// threads, each making its own matcher.
const icu::RegexPattern* parameterPattern() {
  // A failed compile is kept as null and not retried, so callers must check for it. The pattern is
  // never freed.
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

// The cast overflows for huge values and NaN, so acquire caps its argument at kLongestWait first.
std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(value));
}

}  // namespace

void ReasoningEffortMemo::Probe::finish() {
  std::lock_guard guard(memo_.mu_);
  auto it = memo_.inFlight_.find(key_);
  // The pointer comparison makes a repeated finish harmless: once the key belongs to a newer
  // probe, the older one cannot release it.
  if (it == memo_.inFlight_.end() || it->second.get() != this) return;
  memo_.inFlight_.erase(it);
  memo_.changed_.notify_all();
}

// The newline keeps pairs apart that would otherwise join alike: "ab" with "c" and "a" with "bc".
std::string ReasoningEffortMemo::key(std::string_view url, std::string_view model) {
  std::string out(url);
  out.push_back('\n');
  out.append(model);
  return out;
}

// Requires mu_ to be held, so that the checks and the insertion are one step and two callers
// cannot both get a probe.
ReasoningEffortMemo::Claim ReasoningEffortMemo::claimLocked(const std::string& key) {
  if (refusedKeys_.contains(key)) return {Claim::Kind::refused, nullptr};
  if (inFlight_.contains(key)) return {Claim::Kind::busy, nullptr};
  auto probe = std::make_shared<Probe>(*this, key);
  inFlight_.emplace(key, probe);
  return {Claim::Kind::probe, std::move(probe)};
}

ReasoningEffortMemo::Claim ReasoningEffortMemo::claim(const std::string& key) {
  std::lock_guard guard(mu_);
  return claimLocked(key);
}

ReasoningEffortMemo::Claim ReasoningEffortMemo::acquire(const std::string& key,
                                                        const std::function<void()>& onWait,
                                                        double timeout) {
  // Taken before onWait runs, so time spent in the callback counts: with a timeout of 30 and a
  // callback of 2 seconds, 28 remain.
  const auto start = clock_.monotonicNow();
  Claim first = claim(key);
  if (first.kind != Claim::Kind::busy) return first;
  if (onWait) onWait();

  if (timeout <= 0) return {Claim::Kind::timedOut, nullptr};
  // The caller's limit ends the wait when it comes first; one that is not
  // a number never does.
  const bool callerLimitFirst = timeout <= kLongestWait;
  const auto deadline = start + seconds(callerLimitFirst ? timeout : kLongestWait);
  std::unique_lock lock(mu_);
  const bool settled = clock_.waitUntil(lock, changed_, deadline, {}, [&] {
    return refusedKeys_.contains(key) || !inFlight_.contains(key);
  });
  if (settled) {
    // The other call finished without a refusal: send "none" unprobed,
    // leaving the key free for a later probe.
    if (refusedKeys_.contains(key)) return {Claim::Kind::refused, nullptr};
    return {Claim::Kind::unprobed, nullptr};
  }
  // Running into kLongestWait is not the caller's timeout, so the request may still go ahead
  // unprobed.
  return {callerLimitFirst ? Claim::Kind::timedOut : Claim::Kind::unprobed, nullptr};
}

void ReasoningEffortMemo::recordRefusal(const std::string& key) {
  std::lock_guard guard(mu_);
  refusedKeys_.insert(key);
  // Waiters wake on the refusal itself, without waiting for the probe to finish.
  changed_.notify_all();
}

// No notification here, because acquire's wait condition does not read this set.
void ReasoningEffortMemo::recordCompletionTokens(const std::string& key) {
  std::lock_guard guard(mu_);
  completionTokenKeys_.insert(key);
}

bool ReasoningEffortMemo::usesCompletionTokens(const std::string& key) {
  std::lock_guard guard(mu_);
  return completionTokenKeys_.contains(key);
}

// True for a 400 with {"error":{"code":"unsupported_parameter","param":"max_tokens"}}; a body that
// does not parse, or a field that is missing or not a string, gives false.
bool ReasoningEffortMemo::refusesMaxTokens(int status, std::string_view body) {
  if (status != 400) return false;
  auto parsed = json::parseValue(body);
  const json::JSONValue::Object* root = parsed ? parsed->objectValue() : nullptr;
  if (root == nullptr) return false;
  auto error = root->find("error");
  const json::JSONValue::Object* detail =
      error == root->end() ? nullptr : error->second.objectValue();
  if (detail == nullptr) return false;
  // Matched on the documented fields, never on the message, which is for
  // people and may change.
  auto isText = [&](std::string_view name, std::string_view expected) {
    auto it = detail->find(name);
    const std::string* text = it == detail->end() ? nullptr : it->second.stringValue();
    return text != nullptr && *text == expected;
  };
  return isText("code", "unsupported_parameter") && isText("param", "max_tokens");
}

bool ReasoningEffortMemo::bodyRefusesReasoningEffort(int status, std::string_view body) {
  return status == 400 && loweredText(body).find("reasoning") != std::string::npos;
}

// Stricter than the substring test above: "reasoning effort" matches, but "reasoning_tokens" does
// not, since an underscore is a word character and leaves no boundary.
bool ReasoningEffortMemo::mentionsReasoningParameter(std::string_view body) {
  const icu::RegexPattern* pattern = parameterPattern();
  if (pattern == nullptr) return false;
  // The matcher refers to this string without copying it, so it must be a named variable that
  // outlives the matcher.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(loweredText(body));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace klovi::summarize
