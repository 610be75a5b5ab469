// Test support: one delivered receipt journalled through the router's store
// (an intent line, then its delivered line), and the join the library folds
// from the journal, as a history row sees it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/file_system.h"

namespace klovi::app::testing {

inline library::DeliveryJoin journalDelivered(platform::FileSystem& fs, const std::string& stateDir,
                                              const std::string& artifact,
                                              delivery::ConnectorType connector,
                                              json::JSONValue::Object externalRef) {
  delivery::DeliveryReceipt receipt;
  receipt.receiptId = "r-" + artifact;
  receipt.artifactId = artifact;
  receipt.profileId = "profile-1";
  receipt.connector = connector;
  receipt.attemptedAt = 1700000100;
  const delivery::ReceiptStore store(stateDir + "/delivery/receipts.jsonl", fs);
  EXPECT_TRUE(store.append(receipt));
  receipt.status = delivery::DeliveryStatus::delivered;
  receipt.externalRef = std::move(externalRef);
  EXPECT_TRUE(store.append(receipt));
  const auto joins = library::ReceiptsFoldReader(fs, stateDir).loadJoins();
  const auto found = joins.find(artifact);
  EXPECT_NE(found, joins.end());
  return found == joins.end() ? library::DeliveryJoin{} : found->second;
}

}  // namespace klovi::app::testing
