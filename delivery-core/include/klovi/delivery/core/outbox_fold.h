// OutboxFold: the questions every caller asks of the receipts journal,
// answered by folding a list of receipts in journal order (oldest first).
//
// A chain is every receipt of one artifact at one destination profile. The
// fold reads only receipt_id, artifact_id, profile_id, status, attempt and
// attempted_at: a "delivered" line counts as landed whatever else it carries
// (an acknowledgement included), a "failed" line as failed.
//
// Threading: every function is pure over its input, takes no lock and reads
// no file; any thread may call them at once. A caller that acts on an answer
// reads the list and acts while holding the delivery lock.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"

namespace klovi::delivery {

// One chain: an artifact at a profile. Compared exactly (case-sensitive).
struct DeliveryKey {
  std::string artifactId;
  std::string profileId;

  friend bool operator==(const DeliveryKey&, const DeliveryKey&) = default;
};

struct DeliveryKeyHash {
  std::size_t operator()(const DeliveryKey& key) const noexcept;
};

using DeliveryKeySet = std::unordered_set<DeliveryKey, DeliveryKeyHash>;

// Why a note is still owed a delivery.
enum class OutboxReason {
  failed,          // "failed": latest terminal line failed, nothing landed
  neverAttempted,  // "never_attempted": the artifact has no receipt at all
  interrupted,     // "interrupted": an attempt never finished, nothing landed
};

std::string_view rawValue(OutboxReason reason);
// Accepts exactly the three raw values; anything else gives none.
std::optional<OutboxReason> parseOutboxReason(std::string_view text);

struct OutboxEntry {
  std::string artifactId;
  std::optional<std::string> profileId;  // absent for neverAttempted
  OutboxReason reason = OutboxReason::neverAttempted;
  // The open intent (interrupted), the latest terminal line (failed),
  // absent (neverAttempted).
  std::optional<DeliveryReceipt> lastReceipt;

  friend bool operator==(const OutboxEntry&, const OutboxEntry&) = default;
};

// A namespace of pure functions; never instantiated.
class OutboxFold final {
 public:
  OutboxFold() = delete;

  // The delivered and failed receipts, in journal order.
  static std::vector<DeliveryReceipt> terminal(const std::vector<DeliveryReceipt>& receipts);

  // Every "intent" receipt whose receipt_id stands on no terminal receipt
  // anywhere in the list (before or after it), in journal order. Two intents
  // sharing an id are both returned while nothing closes them.
  static std::vector<DeliveryReceipt> openIntents(const std::vector<DeliveryReceipt>& receipts);

  // Every receipt of the chain, whatever its status, in journal order.
  static std::vector<DeliveryReceipt> attempts(std::string_view artifactId,
                                               std::string_view profileId,
                                               const std::vector<DeliveryReceipt>& receipts);

  // The newest landed receipt of the chain, or none.
  static std::optional<DeliveryReceipt> deliveredReceipt(
      std::string_view artifactId, std::string_view profileId,
      const std::vector<DeliveryReceipt>& receipts);

  // The newest landed receipt of the chain whose attempt is >= notBefore.
  static std::optional<DeliveryReceipt> deliveredReceipt(
      std::string_view artifactId, std::string_view profileId, int64_t notBefore,
      const std::vector<DeliveryReceipt>& receipts);

  // Per chain, its latest terminal receipt: the greater attempted_at wins and
  // the later line wins a tie. Chains holding only intents have no entry.
  static std::unordered_map<DeliveryKey, DeliveryReceipt, DeliveryKeyHash> latestByKey(
      const std::vector<DeliveryReceipt>& receipts);

  // Whether the chain has a landed receipt whose attempt is at least the
  // chain's highest attempt (of any status). False for a chain with no receipt.
  static bool newestAttemptLanded(std::string_view artifactId, std::string_view profileId,
                                  const std::vector<DeliveryReceipt>& receipts);

  // The set form of newestAttemptLanded, in one pass.
  static DeliveryKeySet chainsWhoseNewestAttemptLanded(
      const std::vector<DeliveryReceipt>& receipts);

  // The notes still owed a delivery: interrupted chains, failed chains and
  // stored artifacts with no receipt at all (`artifactIds`, in the given order,
  // duplicates kept), none of them with a landed receipt anywhere. Sorted by
  // artifact id, then profile id (absent first), stable for equal keys.
  static std::vector<OutboxEntry> outbox(const std::vector<DeliveryReceipt>& receipts,
                                         const std::vector<std::string>& artifactIds);

  // The artifact ids that landed somewhere and are owed nowhere.
  static std::unordered_set<std::string> deliveredArtifactIds(
      const std::vector<DeliveryReceipt>& receipts);
};

}  // namespace klovi::delivery
