/*
 * Puts the walkthrough together in one constructor: storage, log, login item and probes first,
 * then the steps that use them, then the flow that leads through the steps. The steps share one
 * storage for their flags, and the plug-in step asks the destination step about Obsidian rather
 * than working it out itself.
 */
#include "klovi/stack/walkthrough.h"

#include <utility>
#include <vector>

#include "klovi/app/env/feature_flags.h"

namespace klovi::app {
namespace {

namespace core = klovi::app;

// An unset variable and one set to nothing both come back as an empty string, so callers cannot
// tell them apart.
std::string variable(const std::map<std::string, std::string>& environment, const char* name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

// The list order is the order the flow is given. It copies the shared pointers, so every step must
// already be built when this runs.
std::vector<std::shared_ptr<core::WizardStep>> inOrder(const Walkthrough& parts) {
  return {parts.destination, parts.plugin,        parts.permissions,
          parts.models,      parts.launchAtLogin, parts.firstNote};
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// storage and probes must be declared before the steps, destination before plugin, which takes its
// raw pointer, and flow after all the steps.
Walkthrough::Walkthrough(const core::AppEnvironment& env, Seams seams)
    : storage(seams.defaults),
      log(seams.sys.fs, env.stateDir, seams.sys.clock),
      loginItem(
          seams.sys.fs,
          core::XdgLoginItem::configHome(variable(seams.environment, "XDG_CONFIG_HOME"), env.home),
          seams.executablePath, seams.showInFileManager, env.home),
      permissionProbe(env, seams.environment, seams.sys.fs, seams.sys.clock, seams.processes,
                      seams.sys.random, core::RecorderPermissionProbe::Params{}),
      notificationProbe(env, seams.environment, seams.sys.fs, seams.sys.env, seams.sys.clock),
      destination(std::make_shared<core::DestinationStep>(
          seams.sys, seams.refusals, env, seams.environment,
          core::DestinationStep::Setup{.outboxProfileIds = nullptr,
                                       .notesFolderCheck = nullptr,
                                       .notesFolderLookup = nullptr,
                                       .notionEnabled =
                                           [&defaults = seams.defaults] {
                                             // Read at each call, so a changed flag shows without
                                             // rebuilding the step.
                                             return core::FeatureFlags::notionDestination(defaults);
                                           }})),
      plugin(std::make_shared<core::PluginStep>(
          seams.sys, seams.refusals, env, storage,
          core::PluginStep::Seams{
              .meetingDestinationIsObsidian =
                  [step = destination.get()] { return step->meetingDestinationIsObsidian(); },
              .obsidianProfileVaults =
                  [step = destination.get()] { return step->obsidianProfileVaultPaths(); },
              .log = {}})),
      permissions(std::make_shared<core::PermissionStep>(
          permissionProbe, &storage, &notificationProbe, seams.sys.fs, seams.sys.clock)),
      models(std::make_shared<core::ModelGateStep>(
          env, std::nullopt, seams.environment, &storage,
          core::EngineSeams{seams.sys.env, seams.sys.clock, seams.sys.fs, seams.sys.random},
          seams.refusals)),
      launchAtLogin(std::make_shared<core::LaunchAtLoginStep>(storage, loginItem)),
      firstNote(std::make_shared<core::FirstNoteStep>(env, seams.sys.clock.now(), seams.sys.fs,
                                                      seams.sys.env, seams.refusals)),
      flow(inOrder(*this), storage, &log) {}

}  // namespace klovi::app
