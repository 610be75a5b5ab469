/*
 * Runs one clean-up from input text to an exit code: trim, choose a provider, clean, emit. The
 * cleaned text goes only to emit_, diagnostics only to log_, and each way out returns its own
 * code. Blank input is turned away before the dispatcher is asked, so it gives kEmptyInput even
 * when no provider could be found.
 */
#include "klovi/summarize/cleanup_runner.h"

#include <string>
#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/summarize/text_cleanup.h"

namespace klovi::summarize {

CleanupRunner::CleanupRunner(Dispatcher dispatcher, std::shared_ptr<const Transport> transport,
                             std::shared_ptr<const LLMRunner> localRunner, Emit emit, LogSink log)
    : dispatcher_(std::move(dispatcher)),
      transport_(std::move(transport)),
      localRunner_(std::move(localRunner)),
      emit_(std::move(emit)),
      log_(std::move(log)) {}

std::int32_t CleanupRunner::run(std::string_view input, const EnvMap& env) const {
  const std::string_view text = platform::unicode::trimWhiteSpace(input);
  if (text.empty()) {
    log_("cleanup: empty input");
    return kEmptyInput;
  }

  // Shown as the user wrote it; the dispatcher compares it trimmed and
  // lower-cased.
  auto requestedIt = env.find(std::string(Dispatcher::kProviderKey));
  const std::string requested = requestedIt == env.end() ? "auto" : requestedIt->second;

  const DispatchResolution resolution = dispatcher_.resolve(env);
  if (!resolution.isResolved()) {
    log_("cleanup: " + resolution.reason());
    return kNoProvider;
  }
  const std::string& name = resolution.name();
  log_("cleanup: provider=" + name + " (requested=" + requested + ")");

  const SummarizeOutcome outcome =
      TextCleanup::clean(name, text, env, *transport_, localRunner_.get(), log_);
  // A summary of nothing but white space falls through to the failure below, as a missing one
  // does.
  if (outcome.summary) {
    const std::string_view cleaned = platform::unicode::trimWhiteSpace(*outcome.summary);
    if (!cleaned.empty()) {
      // Trimming first means the emitted text ends in exactly one line feed, whatever the provider
      // returned.
      std::string line(cleaned);
      line.push_back('\n');
      emit_(line);
      return kCleaned;
    }
  }
  // A blank summary can arrive without an error class; the log then says "none".
  const std::string_view word = outcome.errorClass ? rawValue(*outcome.errorClass) : "none";
  log_("cleanup: provider " + name + " returned nothing (error_class=" + std::string(word) + ")");
  return kNothingReturned;
}

}  // namespace klovi::summarize
