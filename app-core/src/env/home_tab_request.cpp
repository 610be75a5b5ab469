/*
 * Takes a tab name from a string value and runs it through the --tab parser, so lower-casing and
 * the list of known tabs are the same for both.
 */
#include "klovi/app/env/home_tab_request.h"

#include "klovi/app/env/launch_options.h"

namespace klovi::app {

std::optional<std::string> HomeTabRequest::validTab(const QVariant& object) {
  if (object.typeId() != QMetaType::QString) return std::nullopt;
  return LaunchOptions::parse({"--tab", object.toString().toStdString()},
                              LaunchOptions::SettingTab{})
      .initialTab;
}

}  // namespace klovi::app
