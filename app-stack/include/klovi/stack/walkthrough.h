// The walkthrough's parts of one stack: the six steps in their order, the
// probes and the login item they stand on, and the WizardFlow over the
// application's user defaults with its log in the state folder. Built once
// per stack and replaced whole when the walkthrough starts again.
//
// Threading: the flow and its steps have no lock; the application runs at
// most one of their calls at a time (advance() on a worker, the rest on the
// main thread while no advance runs).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/env/xdg_login_item.h"
#include "klovi/app/onboarding/first_note_step.h"
#include "klovi/app/onboarding/launch_at_login_step.h"
#include "klovi/app/onboarding/model_gate_step.h"
#include "klovi/app/onboarding/notification_status_probe.h"
#include "klovi/app/onboarding/onboarding_log.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/app/onboarding/plugin_step.h"
#include "klovi/app/onboarding/recorder_permission_probe.h"
#include "klovi/app/onboarding/wizard_flow.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/services.h"

namespace klovi::app {

struct Walkthrough {
  // What the parts stand on; every reference must outlive them.
  struct Seams {
    platform::Services& sys;
    platform::ProcessTable& processes;
    library::RefusalLog& refusals;
    UserDefaults& defaults;
    std::string executablePath;
    std::map<std::string, std::string> environment;
    // Shows a file or folder in the desktop's file manager, selected in its
    // folder: where the login item's "Open Autostart Folder" goes. None: that
    // button shows nothing.
    std::function<void(const std::string& path)> showInFileManager = nullptr;
  };

  // Reads and writes nothing; the first-note step counts recordings that
  // start from now on.
  Walkthrough(const AppEnvironment& env, Seams seams);
  Walkthrough(const Walkthrough&) = delete;
  Walkthrough& operator=(const Walkthrough&) = delete;

  UserDefaultsFlagStorage storage;
  OnboardingLog log;
  XdgLoginItem loginItem;
  RecorderPermissionProbe permissionProbe;
  NotificationStatusProbe notificationProbe;
  std::shared_ptr<DestinationStep> destination;
  std::shared_ptr<PluginStep> plugin;
  std::shared_ptr<PermissionStep> permissions;
  std::shared_ptr<ModelGateStep> models;
  std::shared_ptr<LaunchAtLoginStep> launchAtLogin;
  std::shared_ptr<FirstNoteStep> firstNote;
  WizardFlow flow;
};

}  // namespace klovi::app
