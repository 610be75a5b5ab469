/*
 * Checks how a model name is resolved to a local folder or left as a remote name. The fixture
 * builds a model repository in a temporary directory, and the tests add, cut or remove real model
 * files there before asking the resolver. A folder counts only if its ggml-model.bin is whole, so
 * the wholeness test underlies the others that expect a local result. The last test needs no files
 * and covers the table that pairs model names with tokenizer repositories.
 */
#include "klovi/model_hub/speech_model_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ggml_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using Source = WhisperModelSource;

// A small model with every tensor: 4-wide states, one layer each side.
testing::GgmlModelShape smallShape() {
  testing::GgmlModelShape s;
  s.nVocab = 100;
  s.fileWords = 100;
  s.nAudioCtx = 8;
  s.nAudioState = 4;
  s.nAudioHead = 1;
  s.nAudioLayer = 1;
  s.nTextCtx = 8;
  s.nTextState = 4;
  s.nTextHead = 1;
  s.nTextLayer = 1;
  s.nMels = 4;
  return s;
}

// The members depend on their order: root_ is initialised from temp_, which must be declared
// first. SetUp() then derives repo_ from root_, the same path the resolver adds to the root it is
// given.
class SpeechModelSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = root_ / "models" / "velmarin" / "sondrel-coreml";
    fs::create_directories(repo_);
  }

  // A model folder holding a whole model file.
  fs::path completeFolder(const std::string& name) {
    fs::path folder = repo_ / name;
    fs::create_directories(folder);
    // The last argument asks for the tensors to be written along with the header; the wholeness
    // test passes false to get a file without them.
    testing::writeGgmlModel((folder / "ggml-model.bin").string(), smallShape(), true);
    return folder;
  }

  Source resolve(std::string_view model) {
    return LocalModelResolver::resolve(fs_, model, root_.string());
  }

  // The models are real files, as the speech library reads them.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  klovi::testing::TempDir temp_;
  fs::path root_ = temp_.path();
  fs::path repo_;
};

TEST_F(SpeechModelSourceTest, NamesOutsideTheRuleAreRemoteAsGiven) {
  // This folder makes the test meaningful: there is a complete model ending in x, yet "../x" and
  // "x" with a line break must not lead to it. Names with a slash, a space or no characters are
  // also returned untouched as remote.
  completeFolder("openai_whisper-x");
  for (std::string_view name : {"../x", "large v3", "", "a/b", "x\n"}) {
    EXPECT_EQ(resolve(name), Source::remote(std::string(name))) << name;
  }
}

TEST_F(SpeechModelSourceTest, DefaultNameWithACompleteFolderIsLocal) {
  fs::path folder = completeFolder("openai_whisper-large-v3-v20240930_turbo");
  EXPECT_EQ(resolve(LocalModelResolver::kDefaultModel), Source::localFolder(folder.string()));
  // Only the file goes; the folder stays. The same name must now turn remote, since an empty
  // folder is no model.
  fs::remove(folder / "ggml-model.bin");
  EXPECT_EQ(resolve(LocalModelResolver::kDefaultModel),
            Source::remote(std::string(LocalModelResolver::kDefaultModel)));
}

TEST_F(SpeechModelSourceTest, DefaultRootIsUnderHome) {
  platform::FixedEnvironment env(std::map<std::string, std::string>{{"HOME", root_.string()}});
  EXPECT_EQ(LocalModelResolver::defaultRoot(env), (root_ / "Documents" / "huggingface").string());
  fs::path repo = root_ / "Documents" / "huggingface" / "models" / "velmarin" / "sondrel-coreml";
  fs::create_directories(repo / "openai_whisper-tiny");
  testing::writeGgmlModel((repo / "openai_whisper-tiny" / "ggml-model.bin").string(), smallShape(),
                          true);
  // Resolving with the default root shows that both parts agree on the layout: the root from HOME,
  // then the same repository path that the fixture uses elsewhere.
  EXPECT_EQ(LocalModelResolver::resolve(fs_, "tiny", LocalModelResolver::defaultRoot(env)),
            Source::localFolder((repo / "openai_whisper-tiny").string()));
}

TEST_F(SpeechModelSourceTest, FolderSearchNeedsAUniqueMatch) {
  // No "openai_whisper-" folder; two folders end with the name, one says openai.
  fs::path chosen = completeFolder("openai_custom_small");
  completeFolder("distil_small");
  EXPECT_EQ(resolve("small"), Source::localFolder(chosen.string()));
  // modelFolder() takes the repository folder itself, while resolve() takes the root above it;
  // both must come to the same choice.
  EXPECT_EQ(LocalModelResolver::modelFolder(fs_, repo_.string(), "small"), chosen.string());

  // Now two of the three folders ending in "small" also say openai, so the choice is no longer
  // unique. The resolver then gives up and returns the name as remote rather than pick one.
  completeFolder("openai_other_small");
  EXPECT_EQ(resolve("small"), Source::remote("small"));

  // A single folder ending with the name wins even without "openai".
  fs::path only = completeFolder("acme_medium");
  EXPECT_EQ(resolve("medium"), Source::localFolder(only.string()));

  // A plain file ending with the name is not a folder.
  std::ofstream(repo_ / "note_base") << "x";
  // Neither a plain file with a fitting name nor a repository that doesn't exist is an error; both
  // simply give no folder.
  EXPECT_EQ(LocalModelResolver::modelFolder(fs_, repo_.string(), "base"), std::nullopt);
  EXPECT_EQ(LocalModelResolver::modelFolder(fs_, (root_ / "absent").string(), "base"),
            std::nullopt);
}

// Each broken file is made from a good one, so that a refusal can only come from the one change.
// Copies of whole.bin are taken before it is itself overwritten, which is why the wrong magic
// comes after them.
TEST_F(SpeechModelSourceTest, ModelFileWholeness) {
  fs::path dir = root_ / "files";
  fs::create_directories(dir);
  auto file = [&](const char* name) { return (dir / name).string(); };

  testing::writeGgmlModel(file("whole.bin"), smallShape(), true);
  EXPECT_TRUE(LocalModelResolver::isCompleteModelFile(fs_, file("whole.bin")));

  testing::writeGgmlModel(file("weightless.bin"), testing::GgmlModelShape{}, false);
  // A header that ends cleanly without tensors is accepted, so this check doesn't demand weights.
  EXPECT_TRUE(LocalModelResolver::isCompleteModelFile(fs_, file("weightless.bin")));

  // Cut short inside the tensor data, and cut at a tensor boundary.
  fs::copy_file(file("whole.bin"), file("cut.bin"));
  fs::resize_file(file("cut.bin"), fs::file_size(file("cut.bin")) - 3);
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, file("cut.bin")));
  // Drop the last tensor (a 4x4 F32 weight) whole.
  fs::copy_file(file("whole.bin"), file("boundary.bin"));
  const std::string lastName = "decoder.blocks.0.cross_attn.out.weight";
  // The size of the last tensor's record: three 4-byte numbers before it (12), two 4-byte
  // dimensions (8), the 38 letters of the name and sixteen 4-byte floats (64), 122 bytes in all.
  // The 4x4 comes from the text state width in smallShape(), so a change there must be made here
  // too.
  const auto lastTensor = 3 * 4 + 2 * 4 + lastName.size() + 4 * 4 * 4;
  fs::resize_file(file("boundary.bin"), fs::file_size(file("boundary.bin")) - lastTensor);
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, file("boundary.bin")));

  // Trailing bytes, a wrong magic, a header cut inside the vocabulary.
  fs::copy_file(file("whole.bin"), file("long.bin"));
  std::ofstream(file("long.bin"), std::ios::app | std::ios::binary) << "xyz";
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, file("long.bin")));
  {
    // Opened for reading and writing, the file keeps its length and the rest of its content; only
    // the first four bytes change. The block closes the stream, so the new bytes are written out
    // before the check reads the file.
    std::fstream f(file("whole.bin"), std::ios::in | std::ios::out | std::ios::binary);
    f.write("GGUF", 4);
  }
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, file("whole.bin")));
  fs::copy_file(file("weightless.bin"), file("header.bin"));
  fs::resize_file(file("header.bin"), 100000);
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, file("header.bin")));

  std::ofstream(file("empty.bin"));
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, file("empty.bin")));
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, file("missing.bin")));
  EXPECT_FALSE(LocalModelResolver::isCompleteModelFile(fs_, dir.string()));
}

TEST_F(SpeechModelSourceTest, IncompleteFolderIsRemote) {
  fs::path folder = completeFolder("openai_whisper-base");
  // The file exists under the right name but holds half its bytes, which shows that resolve()
  // looks at the content and not just at the name.
  fs::resize_file(folder / "ggml-model.bin", fs::file_size(folder / "ggml-model.bin") / 2);
  EXPECT_EQ(resolve("base"), Source::remote("base"));
}

TEST_F(SpeechModelSourceTest, WithSourceCallsTheMatchingBranch) {
  fs::path folder = completeFolder("openai_whisper-tiny");
  auto local = [](const std::string& path) { return "local:" + path; };
  auto remote = [](const std::string& name) { return "remote:" + name; };
  // The branch gets the folder path if the model is local and the plain name if it is not, and
  // what it returns is handed back to the caller.
  EXPECT_EQ(LocalModelResolver::withSource(fs_, "tiny", root_.string(), local, remote),
            "local:" + folder.string());
  EXPECT_EQ(LocalModelResolver::withSource(fs_, "base", root_.string(), local, remote),
            "remote:base");
}

TEST(TokenizerRepoTest, FirstMatchingRowWins) {
  struct Case {
    const char* name;
    std::optional<std::string> repo;
  };
  // Names are matched by a part of them and without regard to case, so the order of the rows
  // matters: "medium.en" also contains "medium" and must meet its English-only row first, and
  // "large-v3" must be tried before plain "large", which stands for version 2. A name that fits no
  // row gives no repository.
  const Case cases[] = {
      {"large-v3-v20240930_turbo", "openai/whisper-large-v3"},
      {"LARGE-V3", "openai/whisper-large-v3"},
      {"distil-large-v2", "openai/whisper-large-v2"},
      {"large", "openai/whisper-large-v2"},
      {"medium.en", "openai/whisper-medium.en"},
      {"medium", "openai/whisper-medium"},
      {"small.en", "openai/whisper-small.en"},
      {"small", "openai/whisper-small"},
      {"base.en", "openai/whisper-base.en"},
      {"base", "openai/whisper-base"},
      {"tiny.en", "openai/whisper-tiny.en"},
      {"tiny", "openai/whisper-tiny"},
      {"parakeet", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalModelResolver::tokenizerRepo(c.name), c.repo);
}

}  // namespace
}  // namespace klovi::engine
