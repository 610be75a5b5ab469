#include "klovi/app/env/destinations_config.h"

#include "klovi/delivery/core/destination_profile_store.h"

namespace klovi::app {
namespace {

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

}  // namespace

DestinationsConfig::Env DestinationsConfig::loaderEnv(
    platform::FileSystem& fs, platform::Environment& system, library::RefusalLog& refusals,
    const std::string& home, const std::string& configEnvPath, Env processEnv) {
  processEnv["HOME"] = home;
  if (const auto found = processEnv.find("KLOVI_NOTES_DIR");
      found != processEnv.end() && !isBlank(found->second)) {
    return processEnv;
  }
  // The settings file's "~/" means the home of the process reading it, as
  // every other reader of the file expands it.
  const std::string readerHome = library::EnvFileReader::defaultHome(system.variables(), system);
  auto configured =
      library::EnvFileReader::configuredNotesDir(fs, configEnvPath, readerHome, refusals);
  if (configured && !configured->empty()) {
    processEnv["KLOVI_NOTES_DIR"] = std::move(*configured);
  } else {
    // A blank process value must not reach the synthesized store.
    processEnv.erase("KLOVI_NOTES_DIR");
  }
  return processEnv;
}

std::string DestinationsConfig::storePath(const Env& env, platform::Environment& system) {
  return delivery::DestinationProfileLoader::configPath(env, system);
}

}  // namespace klovi::app
