// The home both destination-step suites work in: a settings folder, an
// Obsidian vault and a notes folder under a temporary folder, the step made
// over them, and the destinations file written as a test needs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klovi/app/destinations/destination_step.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {

class DestinationStepHome : public ::testing::Test {
 protected:
  DestinationStepHome() {
    std::filesystem::create_directories(home_ + "/.config/klovi");
    std::filesystem::create_directories(vault_ + "/.obsidian");
    std::filesystem::create_directories(folder_);
    vault_ = std::filesystem::canonical(vault_).string();
    folder_ = std::filesystem::canonical(folder_).string();
  }

  DestinationStep makeStep(DestinationStep::Setup setup = {}) {
    return DestinationStep(services_.sys, services_.refusals,
                           AppEnvironment("/r", home_ + "/state", home_), {}, std::move(setup));
  }
  std::string configEnv() const { return home_ + "/.config/klovi/env"; }
  std::string store() const { return home_ + "/.config/klovi/destinations.json"; }
  // A store of `profiles` (JSON objects) with every route on `meeting`.
  void writeStore(const std::vector<std::string>& profiles, const std::string& meeting) {
    std::string list;
    for (const auto& p : profiles) list += (list.empty() ? "" : ",") + p;
    klovi::testing::writeFile(
        store(), R"({"v":1,"profiles":[)" + list + R"(],"defaults":{"meeting":")" + meeting +
                     R"(","quick-note":")" + meeting + R"(","import":")" + meeting + R"("}})");
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string vault_ = dir_ / "vault";
  std::string folder_ = dir_ / "notes";
  testing::TestServices services_{home_};
};

}  // namespace klovi::app
