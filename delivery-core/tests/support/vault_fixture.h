// VaultFixture: a real Obsidian vault folder in a scratch folder, an
// ObsidianConnector over the real file system, and the verbs the vault
// tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "file_connector_values.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "scratch_folder.h"

namespace klovi::delivery::testing {

class VaultFixture : public ::testing::Test {
 protected:
  VaultFixture() {
    std::filesystem::create_directories(scratch_ / "vault/.obsidian");
    root_ = std::filesystem::canonical(scratch_.path()).string();
    vault_ = root_ + "/vault";
    env_.set("HOME", root_);
  }

  DestinationProfile profile(JSONValue::Object config = {}) {
    config.emplace("vault_path", JSONValue::string(vault_));
    return profileWith(ConnectorType::obsidian, std::move(config));
  }

  DeliveryOutcome deliver(const DeliveryRequest& r, const NoteArtifact& artifact,
                          const DestinationProfile& p) {
    return connector_.deliver(r, artifact, p, context_);
  }
  DeliveryOutcome deliver(const DeliveryRequest& r, const NoteArtifact& artifact) {
    return deliver(r, artifact, profile());
  }
  DeliveryProbe probe(const DeliveryRequest& r, const NoteArtifact& artifact) {
    return connector_.probe(r, artifact, profile(), context_);
  }

  // The absolute path of a vault-relative one.
  std::string inVault(std::string_view relative) const {
    return vault_ + "/" + std::string(relative);
  }
  // Writes a vault-relative note, making its folders.
  std::string put(std::string_view relative, std::string_view text) {
    return scratch_.write("vault/" + std::string(relative), text);
  }
  std::string read(std::string_view relative) const {
    return scratch_.read("vault/" + std::string(relative));
  }

  static DeliveryRequest anchored(const std::string& notePath, std::string marker) {
    TargetHint hint = notePathHint(notePath);
    hint.anchorMarker = std::move(marker);
    return request(DeliveryOperation::anchoredReplace, std::move(hint));
  }

  ScratchFolder scratch_;
  std::string root_;   // the scratch folder, resolved
  std::string vault_;  // root_/vault
  platform::FixedEnvironment env_;
  platform::FaultInjectingFileSystem fs_{platform::FileSystem::posix()};
  ObsidianConnector connector_{fs_, env_};
  // 2026-03-05 14:07:09 UTC; tokens "tok1", "tok2", ...
  DeliveryContext context_ = contextAt(kMarch5At140709);
};

}  // namespace klovi::delivery::testing
