// The quick-note store wholly on MemFileSystem: notes appended and read back,
// the journal, and a bullet removal through the in-memory folder handle,
// which sweeps a killed removal's leftover by the in-memory clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/voice/quick_notes/quick_note_store.h"

namespace klovi::voice {
namespace {

// Midnight UTC, so adding hours and minutes in seconds gives the wall time the store writes: 14:30
// is 52200 seconds later.
constexpr std::int64_t kDec16 = 1797379200;  // 2026-12-16 00:00 UTC

platform::Instant dec16(int hour, int minute) {
  return platform::Instant(std::chrono::seconds(kDec16 + hour * 3600 + minute * 60));
}

class QuickNoteStoreMemTest : public ::testing::Test {
 protected:
  std::string month() const { return root_ + "/2026-12.md"; }
  // A failed read comes back as the error's kind in angle brackets, so a comparison fails with the
  // cause in its message.
  std::string read(const std::string& path) {
    auto bytes = platform::readFile(fs_, path);
    return bytes ? *bytes : "<" + std::string(platform::kindName(bytes.error().kind())) + ">";
  }
  void put(const std::string& name, const std::string& content) {
    // Truncating replaces what an earlier file of that name held; the folder must exist already,
    // which the first append sees to.
    auto file = fs_.open(root_ + "/" + name, {.write = true, .create = true, .truncate = true});
    ASSERT_TRUE(file) << file.error().toString();
    ASSERT_TRUE((*file)->write(content));
  }
  // The names keep the order listDirectory gives them, without a sort, so the comparison below
  // depends on that order too.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto entries = fs_.listDirectory(root_);
    if (!entries) return {"<" + std::string(platform::kindName(entries.error().kind())) + ">"};
    for (const auto& entry : *entries) out.push_back(entry.name);
    return out;
  }

  // Members are built in this order: the file system takes the clock, and the store takes the file
  // system and the random source, so store_ must stay last.
  platform::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kDec16))};
  platform::MemFileSystem fs_{clock_};
  // A fixed seed gives the same random sequence on each run.
  platform::SeededRandom random_{7};
  std::string root_ = "/home/person/.local/share/klovi/quicknotes";
  QuickNoteStore store_{root_, platform::TimeZone::utc(), fs_, random_};
};

TEST_F(QuickNoteStoreMemTest, NotesAreStoredReadBackAndRemovedThroughTheFolder) {
  ASSERT_EQ(store_.append("keep me", dec16(9, 5)), (QuickNoteAppend{month(), std::nullopt}));
  ASSERT_EQ(store_.append("drop me", dec16(14, 30)), (QuickNoteAppend{month(), std::nullopt}));
  ASSERT_TRUE(store_.recordEvent({"A1", "2026-12-16T14:30:05Z", "capture", "app", std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // The title carries the month and the heading the day; both notes fall on one day, so they share
  // one heading.
  const std::string header = "# Quick notes \u2014 2026-12\n\n## 2026-12-16\n\n";
  EXPECT_EQ(read(month()), header + "- 09:05 keep me\n- 14:30 drop me\n");
  const auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "A1");

  // A removal killed an hour and more ago left its temporary file; one of
  // moments ago belongs to a removal still under way.
  const std::string stale = ".2026-12.md.klovi-6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B.tmp";
  const std::string fresh = ".2026-12.md.klovi-6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4C.tmp";
  put(stale, "half");
  // The clock moves between the two writes, so the first file is two hours old at the removal and
  // the second has no age at all.
  clock_.advance(std::chrono::hours(2));
  put(fresh, "busy");

  const auto removed = store_.removeBullet(month(), "2026-12-16", "14:30", "drop me");
  ASSERT_TRUE(removed) << removed.error().description();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(read(month()), header + "- 09:05 keep me\n");
  // The old temporary file is gone, while the new one and the journal stay.
  EXPECT_EQ(names(), (std::vector<std::string>{fresh, "2026-12.md", "quicknotes-index.jsonl"}));

  // Gone already: nothing matches, nothing changes.
  const auto again = store_.removeBullet(month(), "2026-12-16", "14:30", "drop me");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(read(month()), header + "- 09:05 keep me\n");
}

}  // namespace
}  // namespace klovi::voice
