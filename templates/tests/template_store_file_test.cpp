/*
 * Checks how a template store is kept as a file: its bytes and mode, the kind of error for each
 * thing refused, and that a refused or failed write leaves the old file as it was. The
 * parametrised cases go through the FileSystem interface and start with path_ in an existing
 * folder but with no file there. TemplateStoreFile applies the store rules itself, so its errors
 * carry the codec's texts. A separate test wraps the in-memory file system to make a rename fail.
 */
#include "template_store_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/templates/template_limits.h"
#include "klovi/testing/temp_dir.h"
#include "support/test_support.h"

namespace klovi::templates {
namespace {

using Kind = TemplateStoreFileError::Kind;
using platform::FileSystem;

// The default id must match the template's id, or write would refuse the store and the success
// cases would fail.
TemplateStore sampleStore() {
  TemplateStore store;
  store.defaultTemplateId = "weekly";
  store.templates = {
      testing::makeTemplate("weekly", {TemplateSection("Notes", std::string("what happened"))})};
  return store;
}

// Every case runs on the real file system (in a private temporary folder)
// and on the in-memory one.
class TemplateStoreFileTest : public ::testing::TestWithParam<bool> {
 protected:
  TemplateStoreFileTest() {
    if (GetParam()) {
      fs_ = &FileSystem::posix();
      dir_ = temp_.path();
    } else {
      fs_ = &mem_;
      dir_ = "/config";
      // This is EXPECT_TRUE because GoogleTest's ASSERT macros return from the function, which a
      // constructor does not allow.
      EXPECT_TRUE(mem_.createDirectories(dir_, 0700).has_value());
    }
    path_ = dir_ + "/templates.json";
  }

  // A failed ASSERT_TRUE leaves only this helper; the calling test still goes on.
  void put(const std::string& bytes) {
    ASSERT_TRUE(platform::writeFileAtomically(*fs_, path_, bytes).has_value());
  }
  // The placeholder makes a failed read show up as a plain text mismatch.
  std::string contents() { return platform::readFile(*fs_, path_).value_or("<unreadable>"); }

  klovi::testing::TempDir temp_;
  platform::MemFileSystem mem_;
  // Not owned: it points either at the shared POSIX file system or at mem_, which lives as long as
  // the fixture.
  FileSystem* fs_ = nullptr;
  std::string dir_;
  std::string path_;
};

TEST_P(TemplateStoreFileTest, WriteThenReadGivesTheSameStore) {
  ASSERT_TRUE(TemplateStoreFile::write(*fs_, path_, sampleStore()).has_value());
  const std::string bytes = contents();
  EXPECT_TRUE(bytes.starts_with("{\"default_template_id\":\"weekly\","));
  // The newline belongs to the file form; encode alone does not add it.
  EXPECT_TRUE(bytes.ends_with("\"v\":1}\n"));
  auto read = TemplateStoreFile::read(*fs_, path_);
  ASSERT_TRUE(read) << read.error().description();
  EXPECT_EQ(*read, sampleStore());
  // Mode 0600 lets only the owner read and write.
  EXPECT_EQ(fs_->stat(path_)->mode, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(fs_->listDirectory(dir_)->size(), 1u);
}

TEST_P(TemplateStoreFileTest, ReadRefusesWhatIsNotAPlainStore) {
  auto missing = TemplateStoreFile::read(*fs_, path_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::notFound);

  // A newer schema has its own kind, so a caller can tell it from a damaged file.
  put("{\"v\":3}");
  auto newer = TemplateStoreFile::read(*fs_, path_);
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().kind, Kind::unsupportedVersion);
  EXPECT_EQ(newer.error().message, "TemplateStore: schema v3 is newer than the supported v1");

  // The file holds a backslash and an n, which is valid JSON. The line break exists only after
  // parsing, so it is the cap check that refuses it.
  put("{\"v\":1,\"templates\":[{\"id\":\"x\",\"name\":\"bad\\nname\"}]}");
  auto capped = TemplateStoreFile::read(*fs_, path_);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, Kind::malformed);
  EXPECT_EQ(capped.error().description(), path_ +
                                              ": TemplateStore: malformed \u2014 template x: name "
                                              "contains a line break or control character");

  // One byte over the cap is refused before it is parsed.
  put("{\"v\":1}" + std::string(static_cast<std::size_t>(TemplateLimits::maxStoreBytes) - 6, ' '));
  // The object is 7 bytes, and 7 + max - 6 is max + 1. JSON allows trailing blanks, so without the
  // size check this would load as an empty store.
  auto large = TemplateStoreFile::read(*fs_, path_);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().kind, Kind::tooLarge);
}

TEST_P(TemplateStoreFileTest, SymlinksFoldersAndFifosAreRefused) {
  const std::string real = dir_ + "/real.json";
  ASSERT_TRUE(platform::writeFileAtomically(*fs_, real, "{\"v\":1}").has_value());
  ASSERT_TRUE(fs_->symlink(real, path_).has_value());
  // The link leads to a valid store, so following it would succeed; it is refused for being a
  // link.
  auto viaLink = TemplateStoreFile::read(*fs_, path_);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().kind, Kind::notRegular);
  // A write could go wrong in two ways, by overwriting the target or by replacing the link with a
  // file. The two checks below rule out both.
  auto writeLink = TemplateStoreFile::write(*fs_, path_, sampleStore());
  ASSERT_FALSE(writeLink);
  EXPECT_EQ(writeLink.error().kind, Kind::notRegular);
  EXPECT_EQ(platform::readFile(*fs_, real).value(), "{\"v\":1}");  // the target is untouched
  EXPECT_TRUE(fs_->lstat(path_)->isSymlink());

  const std::string folder = dir_ + "/folder.json";
  ASSERT_TRUE(fs_->createDirectory(folder, 0700).has_value());
  EXPECT_EQ(TemplateStoreFile::read(*fs_, folder).error().kind, Kind::notRegular);
  EXPECT_EQ(TemplateStoreFile::write(*fs_, folder, sampleStore()).error().kind, Kind::notRegular);

  const std::string fifo = dir_ + "/fifo.json";
  ASSERT_TRUE(fs_->createFifo(fifo, 0600).has_value());
  // Opening a FIFO for reading normally blocks until a writer appears, so read has to refuse it by
  // type without waiting.
  EXPECT_EQ(TemplateStoreFile::read(*fs_, fifo).error().kind, Kind::notRegular);
}

TEST_P(TemplateStoreFileTest, RefusedWritesLeaveTheFileAlone) {
  put("{\"v\":1}\n");
  // The copy keeps its id, which breaks a rule that applies to writing only.
  TemplateStore duplicate = sampleStore();
  duplicate.templates.push_back(duplicate.templates[0]);
  auto refused = TemplateStoreFile::write(*fs_, path_, duplicate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::refused);
  EXPECT_NE(refused.error().message.find("duplicate id"), std::string::npos);

  // A store whose version this build cannot read back is never written.
  TemplateStore future = sampleStore();
  future.v = 2;
  auto unreadable = TemplateStoreFile::write(*fs_, path_, future);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, Kind::refused);
  // Checked after both refusals, so neither may have touched the original bytes.
  EXPECT_EQ(contents(), "{\"v\":1}\n");
}

// The lambda turns the flag into the suffix of the test name, with true for the real file system.
INSTANTIATE_TEST_SUITE_P(FileSystems, TemplateStoreFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Posix" : "Memory"; });

TEST(TemplateStoreFileFaultTest, FailedRenameKeepsTheOldFile) {
  platform::MemFileSystem mem;
  ASSERT_TRUE(mem.createDirectories("/c", 0700).has_value());
  ASSERT_TRUE(platform::writeFileAtomically(mem, "/c/templates.json", "{\"v\":1}\n").has_value());
  platform::FaultInjectingFileSystem faulty(mem);
  // The first file was written straight to mem, so the fault meets only the write under test.
  faulty.failNth(platform::FaultInjectingFileSystem::Op::rename, ENOSPC);
  auto written = TemplateStoreFile::write(faulty, "/c/templates.json", sampleStore());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Kind::io);
  EXPECT_EQ(platform::readFile(mem, "/c/templates.json").value(), "{\"v\":1}\n");
  // A single entry means that the temporary file was removed after the rename failed.
  EXPECT_EQ(mem.listDirectory("/c")->size(), 1u);
}

}  // namespace
}  // namespace klovi::templates
