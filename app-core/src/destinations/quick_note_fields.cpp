/*
 * Works out which quick note fields apply, given where quick notes are routed and the mode text
 * from settings. The current() entry point gathers those inputs from the environment, settings and
 * defaults, then hands them to of(), which depends on its two arguments alone.
 */
#include "klovi/app/destinations/quick_note_fields.h"

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/library/env_file_reader.h"

namespace klovi::app {
namespace {

// Returns a view into the caller's text, so it is valid only as long as that text is.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto from = text.find_first_not_of(kBlank);
  if (from == std::string_view::npos) return {};
  return text.substr(from, text.find_last_not_of(kBlank) - from + 1);
}

}  // namespace

std::set<QuickNoteField> QuickNoteFields::of(QuickNoteRouting::Resolution::Kind routing,
                                             std::string_view rawMode) {
  using Kind = QuickNoteRouting::Resolution::Kind;
  // An unconfigured route gets the same fields as a file destination; every other kind gets none.
  if (routing != Kind::fileFamily && routing != Kind::unconfigured) return {};
  std::set<QuickNoteField> fields{QuickNoteField::mode};
  const std::string_view mode = trimmed(rawMode);
  // Matching is exact and case-sensitive after trimming: " daily\n" yields mode and folder, while
  // "Daily" or an unknown word yields mode alone.
  if (mode == "note") fields.insert(QuickNoteField::pinnedNote);
  if (mode == "daily" || mode == "weekly") fields.insert(QuickNoteField::folder);
  return fields;
}

std::set<QuickNoteField> QuickNoteFields::current(const AppEnvironment& env,
                                                  const KloviSettings& settings,
                                                  UserDefaults& defaults, platform::FileSystem& fs,
                                                  platform::Environment& system) {
  // Refusals of the settings file are the settings screens' to report; the
  // fields only need the keys that were taken.
  library::RefusalLog refusals([](std::string_view) {});
  // Built first because the routing below is resolved from this merged environment, not from the
  // raw system variables.
  const auto loaderEnv = DestinationsConfig::loaderEnv(fs, system, refusals, env.home,
                                                       env.configEnvPath, system.variables());
  const auto routing = QuickNoteRouting::resolve(
      loaderEnv, FeatureFlags::notionDestination(defaults), &defaults, fs, system);
  return of(routing.kind, settings.quickNoteMode);
}

}  // namespace klovi::app
