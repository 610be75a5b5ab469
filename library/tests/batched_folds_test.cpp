// Both folds read their files in batches decoded on helper threads. Over
// files of several batches, full of the damage a journal or ledger can
// hold, the file readers must give exactly what the same lines give folded
// one at a time in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/recording_ledger_reader.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/unicode.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "ledger_common.h"

namespace klovi::library {
namespace {

// Enough for three batches.
constexpr std::size_t kBytes = 9 * 1024 * 1024;

// The lines of `bytes` as the file readers split them: at every line feed,
// or (bareLineFeed) only at one not right after a carriage return; empty
// lines are not lines, nor is a last piece without its line feed (torn).
std::vector<std::string> split(std::string_view bytes, bool bareLineFeed) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n' || (bareLineFeed && i > 0 && bytes[i - 1] == '\r')) continue;
    if (i > start) lines.emplace_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  return lines;
}

// Damage drawn from one seeded source, the same on every run.
class Damage {
 public:
  explicit Damage(std::uint64_t seed) : rng_(seed) {}
  std::size_t below(std::size_t n) { return rng_() % n; }

  // `line` as it reaches the file: mostly whole, else torn, padded, split
  // into a CR LF pair, given a bad byte, or followed by a blank line.
  std::string apply(const std::string& line) {
    switch (below(40)) {
      case 0:
        return line.substr(0, below(line.size()));  // torn
      case 1:
        return " \t" + line + "\t ";
      case 2:
        return "\xE3\x80\x80" + line + "\xE2\x80\x83";  // Unicode spaces at both ends
      case 3:
        return line.substr(0, line.size() / 2) + "\r\n" + line.substr(line.size() / 2);
      case 4: {
        std::string bad = line;
        bad.insert(bad.find(':') + 3, "\xFF\xC3");  // inside the first text
        return bad;
      }
      case 5:
        return line + "\r";  // its line feed then ends no line
      case 6:
        return line + "\n   \n";
      case 7:
        return "{\"v\":1,";  // a line that is no JSON
      default:
        return line;
    }
  }

 private:
  std::mt19937_64 rng_;
};

std::string receiptLine(Damage& pick, int artifact, int receipt, std::string_view status) {
  static constexpr const char* kExtras[] = {
      "",
      ",\"external_ref\":{\"path\":\"/Vault/Meetings/n.md\",\"vault\":\"Vault\"}",
      ",\"external_ref\":{\"note_id\":\"x-coredata://N/p1\",\"store_uuid\":\"S\","
      "\"folder_id\":\"F\",\"folder_name\":\"Meetings\",\"account_id\":\"A\",\"note_title\":"
      "\"Weekly \\u00e9\"}",
      ",\"external_ref\":{\"page_id\":\"0123456789abcdef0123456789abcdef\",\"block_ids\":"
      "[\"b1\",\"b2\"]}",
      ",\"error\":{\"class\":\"io\",\"retryable\":true}",
      ",\"error\":{\"class\":\"conflict\",\"retryable\":false}",
      ",\"recovery\":\"indeterminate\",\"error\":{\"class\":\"io\"}",
      ",\"ack\":true",
      ",\"fallback\":\"markdown_folder\"",
      ",\"operation\":\"anchored_replace\",\"target_hint\":{\"anchor_marker\":\"M7\"}",
      ",\"attempted_at\":\"late\"",  // a wrong type refuses the line
  };
  static constexpr const char* kConnectors[] = {"markdown_folder", "obsidian", "apple_notes",
                                                "notion"};
  const int version = pick.below(50) == 0 ? 3 : 1 + static_cast<int>(pick.below(2));
  return "{\"v\":" + std::to_string(version) + ",\"receipt_id\":\"r" + std::to_string(receipt) +
         "\",\"artifact_id\":\"TRANSCRIPT_PENDING_" + std::to_string(artifact) +
         "\",\"profile_id\":\"p" + std::to_string(pick.below(3)) + "\",\"connector\":\"" +
         kConnectors[pick.below(4)] + "\",\"status\":\"" + std::string(status) +
         // Few distinct times: the journal order decides most ties.
         "\",\"attempted_at\":" + std::to_string(1'700'000'000 + pick.below(3)) +
         kExtras[pick.below(std::size(kExtras))] + ",\"attempt\":1}";
}

// Attempts of many artifacts, most closed at once and some only much later
// (in another batch), some left open.
std::string receiptsJournal(std::uint64_t seed) {
  Damage pick(seed);
  std::string journal;
  std::vector<std::pair<int, int>> open;  // artifact, receipt
  int receipt = 0;
  for (int artifact = 0; journal.size() < kBytes; ++artifact) {
    const int id = artifact % 20'000;  // later attempts of earlier artifacts too
    const int r = receipt++;
    journal += pick.apply(receiptLine(pick, id, r, "intent")) + "\n";
    const std::size_t choice = pick.below(10);
    if (choice < 7) {
      const char* status = pick.below(4) == 0 ? "failed" : "delivered";
      journal += pick.apply(receiptLine(pick, id, r, status)) + "\n";
    } else if (choice < 9) {
      open.emplace_back(id, r);
    } else if (pick.below(3) == 0) {
      journal += pick.apply(receiptLine(pick, id, r, "retrying")) + "\n";
    }
    if (open.size() > 5000) {
      const auto [late, lateReceipt] = open[pick.below(open.size())];
      journal += pick.apply(receiptLine(pick, late, lateReceipt, "delivered")) + "\n";
      open.erase(open.begin());
    }
  }
  return journal;
}

std::string usageLine(Damage& pick, int run) {
  const std::string marker = "TRANSCRIPT_PENDING_" + std::to_string(run % 30'000);
  // Every line, amendments too, carries the run keys.
  const auto head = [&](std::string_view ts, std::string_view status, std::string_view summary) {
    return "{\"ts\":" + std::string(ts) + ",\"dur_sec\":" + std::to_string(pick.below(4000)) +
           ".5,\"words\":" + std::to_string(pick.below(9000)) +
           ",\"words_me\":7,\"words_others\":5,\"talk_sec_me\":12.0,\"talk_sec_others\":3.5,"
           "\"segments\":" +
           std::to_string(pick.below(400)) + ",\"has_speakers\":true,\"status\":\"" +
           std::string(status) + "\",\"summary\":\"" + std::string(summary) + "\"";
  };
  // Runs of a marker share their ts: the ledger order decides which wins.
  const std::string ts = std::to_string(1'700'000'000 + run / 100'000);
  switch (pick.below(12)) {
    case 0:
      return head(ts, pick.below(2) == 0 ? "ok" : "failed", "ok") + ",\"marker\":\"" + marker +
             "\",\"event\":\"delivery\"}";
    case 1:
      return head(ts, "ok", "ok") + ",\"marker\":\"" + marker +
             "\",\"event\":\"retry\",\"structured\":{\"status\":\"ok\",\"decisions\":2,"
             "\"action_items\":1,\"dropped_total\":0},\"summary_provider\":\"anthropic\","
             "\"summary_model\":\"claude-3-5-haiku\"}";
    case 2:
      return "{\"event\":\"scenario\",\"marker\":\"" + marker + "\",\"scenario\":\"one-on-one\"}";
    case 3:
      return head(ts, "ok", "ok") +
             ",\"event\":\"split\",\"pieces\":" + std::to_string(pick.below(4)) +
             ",\"audio\":\"/r/" + marker + ".m4a\",\"archived\":true" +
             (pick.below(2) == 0 ? ",\"marker\":\"" + marker + "\"}" : std::string("}"));
    case 4:
      return head("-5", "ok", "ok") + "}";  // refused
    default:
      return head(ts, pick.below(9) == 0 ? "queued" : "ok", pick.below(11) == 0 ? "failed" : "ok") +
             ",\"target\":\"/Vault/" + marker + ".md\",\"audio\":\"/r/" + marker +
             ".m4a\",\"marker\":\"" + marker +
             (pick.below(5) == 0 ? "\",\"source\":\"import\"" : "\"") +
             ",\"structured\":{\"status\":\"ok\",\"decisions\":" +
             (pick.below(7) == 0 ? "\"two\"" : std::to_string(pick.below(6))) +
             ",\"action_items\":3,\"dropped_total\":0},\"summary_provider\":\"openai\","
             "\"summary_model\":\"gpt-4o-mini\"}";
  }
}

std::string usageLedger(std::uint64_t seed) {
  Damage pick(seed);
  std::string ledger;
  for (int run = 0; ledger.size() < kBytes; ++run) {
    ledger += pick.apply(usageLine(pick, run)) + "\n";
  }
  return ledger;
}

class BatchedFoldsTest : public ::testing::Test {
 protected:
  BatchedFoldsTest() { ::mkdir((state_.path() + "/delivery").c_str(), 0700); }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(BatchedFoldsTest, ReceiptsFoldAsTheirLinesFoldOneByOne) {
  for (const std::uint64_t seed : {1u, 2u}) {
    const std::string journal = receiptsJournal(seed);
    klovi::testing::writeFile(state_.path() + "/delivery/receipts.jsonl", journal);
    const auto loaded = ReceiptsFoldReader(fs_, state_.path()).loadJoins();
    const auto expected = ReceiptsFoldReader::foldJoins(split(journal, true));
    EXPECT_GT(expected.size(), 10'000u);
    EXPECT_TRUE(loaded == expected) << "seed " << seed;
  }
}

TEST_F(BatchedFoldsTest, LedgerRowsAsTheirLinesFoldOneByOne) {
  for (const std::uint64_t seed : {1u, 2u}) {
    const std::string ledger = usageLedger(seed);
    klovi::testing::writeFile(state_.path() + "/usage.jsonl", ledger);
    const RecordingLedgerReader reader(fs_, state_.path());

    std::vector<std::string> lines;
    for (const std::string& line : split(ledger, true)) {
      lines.push_back(platform::unicode::repairedUtf8(line));
    }
    const auto expected = RecordingLedgerReader::fold(lines);
    EXPECT_GT(expected.size(), 10'000u);
    EXPECT_TRUE(reader.load() == expected) << "seed " << seed;

    // The whole read splits at every line feed and trims line breaks too.
    lines.clear();
    for (const std::string& line : split(ledger, false)) {
      lines.emplace_back(
          internal::trimWhiteSpaceAndLineBreaks(platform::unicode::repairedUtf8(line)));
    }
    const auto whole = reader.loadWhole();
    ASSERT_TRUE(whole) << whole.error().description();
    EXPECT_TRUE(*whole == RecordingLedgerReader::fold(lines)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace klovi::library
