// DeliveryEnvironment: the state folder that holds all delivery state of one
// user, and every delivery path derived from it. Every program that delivers
// builds its environment over the same state folder, so all of them meet on
// the same artifacts, ledger and lock.
//
// Paths are computed on each access by appending components to stateDir()
// (one "/" between them, none doubled when stateDir ends with "/"); nothing
// is created or tested when a path is computed.
//
// Threading: an immutable value; share freely.
#pragma once

#include <map>
#include <string>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_lock.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

class DeliveryEnvironment {
 public:
  // Takes the folder text unchanged (no trimming, no expansion).
  explicit DeliveryEnvironment(std::string stateDir) : stateDir_(std::move(stateDir)) {}

  // Resolves the state folder from environment variables: "KLOVI_STATE_DIR"
  // trimmed of white space and newlines, when not empty, used as it stands
  // (no tilde expansion); otherwise the home folder ("HOME" trimmed, or the
  // user database's home from `system` when blank) + ".local/state/klovi".
  // Never fails: without any home folder the result is the relative
  // ".local/state/klovi".
  static DeliveryEnvironment fromEnvironment(const std::map<std::string, std::string>& env,
                                             platform::Environment& system);

  const std::string& stateDir() const { return stateDir_; }

  std::string deliveryDir() const;                // <state>/delivery
  std::string artifactsDir() const;               // <state>/delivery/artifacts
  std::string receiptsPath() const;               // <state>/delivery/receipts.jsonl
  std::string lockPath() const;                   // <state>/delivery/.delivery.lock
  std::string notesPendingMutationsPath() const;  // <state>/delivery/notes-pending-mutations.json
  std::string notionPendingSendsPath() const;     // <state>/delivery/notion-pending-sends.json

  // Stores and the lock over these paths; `fs` must outlive what they return.
  ArtifactStore artifactStore(platform::FileSystem& fs) const;
  ReceiptStore receiptStore(platform::FileSystem& fs) const;
  DeliveryLock deliveryLock(platform::FileSystem& fs) const;

  friend bool operator==(const DeliveryEnvironment& a, const DeliveryEnvironment& b) {
    return a.stateDir_ == b.stateDir_;
  }

 private:
  std::string stateDir_;
};

}  // namespace klovi::delivery
