#include "speech_model_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine::internal {
namespace {

using platform::FaultInjectingFileSystem;

// A byte that differs from its neighbours and from the same place one
// part further on, so a part read into the wrong place shows.
char patternAt(std::uint64_t offset) { return static_cast<char>((offset * 2654435761u) >> 13); }

class SpeechModelReaderTest : public ::testing::Test {
 protected:
  // A file of three split-sized reads and a bit, not a whole number of pages.
  static constexpr std::size_t kFileBytes = 3 * SpeechModelReader::kSplitBytes + 12345;

  void SetUp() override {
    path_ = temp_.path() + "/ggml-model.bin";
    std::string bytes(kFileBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternAt(i);
    std::ofstream(path_, std::ios::binary).write(bytes.data(), bytes.size());
  }

  std::unique_ptr<platform::File> open(platform::FileSystem& fs) {
    auto file = fs.open(path_, platform::OpenOptions{.read = true});
    EXPECT_TRUE(file.has_value());
    return file ? std::move(*file) : nullptr;
  }

  klovi::testing::TempDir temp_;
  std::string path_;
};

// A loader's reads in the order whisper.cpp makes them: small header
// fields, weights of every size (split among the readers or not, starting
// at any byte of a page), and a last read that runs past the end.
TEST_F(SpeechModelReaderTest, ReadsEveryByteInPlaceWhateverTheSplit) {
  const std::size_t split = SpeechModelReader::kSplitBytes;
  const std::vector<std::size_t> reads = {4, 4, 3, split + 7, 17, split - 1, split * 3 / 2, 8};
  for (unsigned threads : {1u, 3u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    SpeechModelReader reader(open(platform::FileSystem::posix()), threads);
    whisper_model_loader loader = reader.loader();
    std::uint64_t offset = 0;
    for (std::size_t size : reads) {
      // One byte more on each side shows a read that spills.
      std::vector<char> buffer(size + 2, '#');
      const std::size_t got = loader.read(loader.context, buffer.data() + 1, size);
      const std::size_t expected = std::min<std::uint64_t>(size, kFileBytes - offset);
      ASSERT_EQ(got, expected) << "read of " << size << " at " << offset;
      for (std::size_t i = 0; i < got; ++i) {
        ASSERT_EQ(buffer[i + 1], patternAt(offset + i)) << "byte " << offset + i;
      }
      EXPECT_EQ(buffer.front(), '#');
      EXPECT_EQ(buffer.back(), '#');
      offset += got;
      EXPECT_EQ(loader.eof(loader.context), got < size);
    }
    EXPECT_EQ(offset, kFileBytes);
    EXPECT_FALSE(reader.error().has_value());
    loader.close(loader.context);
  }
}

// A read that ends exactly at the end of the file does not show the end:
// only a read that then finds nothing more does, as a stream's flag.
TEST_F(SpeechModelReaderTest, TheEndShowsOnlyOnceAReadComesUpShort) {
  SpeechModelReader reader(open(platform::FileSystem::posix()), 4);
  std::vector<char> buffer(kFileBytes);
  EXPECT_EQ(reader.read(buffer), kFileBytes);
  EXPECT_FALSE(reader.atEnd());
  char more[4];
  EXPECT_EQ(reader.read(more), 0u);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_FALSE(reader.error().has_value());
}

// A read that fails, in a small read or in any part of a split one, is
// kept for the caller and ends the reading: whisper.cpp does not check.
TEST_F(SpeechModelReaderTest, AFailedReadIsKeptAndEndsTheFile) {
  for (int nth : {1, 2, 3, 5}) {
    SCOPED_TRACE(nth);
    FaultInjectingFileSystem faulty(platform::FileSystem::posix());
    SpeechModelReader reader(open(faulty), 4);
    faulty.failNth(FaultInjectingFileSystem::Op::read, EIO, nth);
    char header[4];
    std::vector<char> weights(2 * SpeechModelReader::kSplitBytes);
    std::size_t got = reader.read(header);
    if (!reader.atEnd()) got += reader.read(weights);
    EXPECT_LT(got, sizeof header + weights.size());
    EXPECT_TRUE(reader.atEnd());
    ASSERT_TRUE(reader.error().has_value());
    EXPECT_NE(reader.error()->find("(errno 5)"), std::string::npos) << *reader.error();
    EXPECT_EQ(reader.read(header), 0u);
  }
}

}  // namespace
}  // namespace klovi::engine::internal
