// Shared texts: a text made from a string keeps a copy of its own; texts of
// a batch point into its buffers and keep them alive after the batch and
// its other texts are gone, whichever thread drops them last (the
// sanitizer preset reports a use after free or a leak).
#include "klovi/voice/quick_notes/shared_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

namespace klovi::voice {
namespace {

TEST(SharedTextTest, ATextMadeFromAStringKeepsItsOwnCopy) {
  std::string source = "a quick note, long enough to live on the heap";
  const SharedText text = source;
  SharedText copy = text;
  source.assign(source.size(), 'x');
  EXPECT_EQ(text, "a quick note, long enough to live on the heap");
  EXPECT_EQ(copy.data(), text.data());  // copies share the bytes
  copy = SharedText("other");
  EXPECT_EQ(copy, std::string("other"));
  EXPECT_EQ(text.size(), 45u);

  SharedText moved = std::move(copy);
  EXPECT_EQ(moved, "other");
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text reads as empty
  EXPECT_EQ(SharedText(), "");
  EXPECT_EQ(SharedText(""), SharedText());
}

TEST(SharedTextTest, ComparesAndPrintsAsItsText) {
  const std::optional<SharedText> text = SharedText("def");
  EXPECT_EQ(text, "def");
  EXPECT_EQ(text, std::optional<std::string>("def"));
  EXPECT_NE(text, "abc");
  EXPECT_LT(SharedText("abc"), SharedText("abd"));
  EXPECT_TRUE("def" == *text);
  std::ostringstream out;
  out << *text;
  EXPECT_EQ(out.str(), "def");
}

TEST(SharedTextTest, BatchTextsPointIntoItsBuffersAndOutliveIt) {
  std::vector<SharedText> kept;
  const char* first = nullptr;
  {
    // Fewer uses counted than texts made: the rest count one by one.
    SharedText::Batch batch({"first buffer, on the heap of course", "ab"}, 2);
    const std::string& one = batch.buffers()[0];
    first = one.data();
    for (int i = 0; i < 5; ++i) kept.push_back(batch.text(std::string_view(one).substr(i, 5)));
    kept.push_back(batch.text(batch.buffers()[1]));  // a buffer short enough to be inline
    SharedText dropped = batch.text(one);            // made and gone while the batch lives
  }
  EXPECT_EQ(kept[0].data(), first);
  EXPECT_EQ(kept[0], "first");
  EXPECT_EQ(kept[4], "t buf");
  EXPECT_EQ(kept[5], "ab");
  // The last holders go on other threads.
  std::thread a(
      [texts = std::vector(kept.begin(), kept.begin() + 3)] { EXPECT_EQ(texts[2], "rst b"); });
  std::thread b([texts = std::vector(kept.begin() + 3, kept.end())] { EXPECT_EQ(texts[2], "ab"); });
  kept.clear();
  a.join();
  b.join();
}

TEST(SharedTextTest, SharesMakeTextsOnOtherThreadsAndMayOutliveTheBatch) {
  std::vector<SharedText> made[2];
  std::optional<SharedText::Batch::Share> late;
  std::string_view bytes;
  {
    SharedText::Batch batch({"a buffer that two threads make texts of"}, 5);
    bytes = batch.buffers()[0];
    // One share takes more uses than are left: the rest are counted anew.
    SharedText::Batch::Share first = batch.share(3);
    SharedText::Batch::Share second = batch.share(4);
    std::thread a([&] {
      for (int i = 0; i < 10; ++i) made[0].push_back(first.text(bytes.substr(0, 8)));
    });
    std::thread b([&] {
      for (int i = 0; i < 2; ++i) made[1].push_back(second.text(bytes.substr(2, 6)));
    });
    a.join();
    b.join();
    late.emplace(batch.share(2));  // kept past the batch, its uses unspent
  }
  EXPECT_EQ(made[0].back(), "a buffer");
  EXPECT_EQ(made[1].front(), "buffer");
  made[0].clear();
  made[1].clear();
  // The share's unspent uses still hold the bytes.
  const SharedText last = late->text(bytes.substr(31));
  late.reset();
  EXPECT_EQ(last, "texts of");
}

TEST(SharedTextTest, ABatchWhoseTextsAreAllGoneFreesWithIt) {
  // Counted uses never handed out are given back: nothing leaks.
  { SharedText::Batch unused({"never used by any text at all"}, 1000); }
  SharedText::Batch batch({"every text gone before the batch"}, 3);
  { const SharedText a = batch.text(batch.buffers()[0]); }
  EXPECT_EQ(batch.buffers()[0], "every text gone before the batch");
}

}  // namespace
}  // namespace klovi::voice
