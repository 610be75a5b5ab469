/*
 * Checks which hub repository and file pattern a language model id leads to. Ids in the built-in
 * table get a fixed repository and one exact file; every other id tested is used as the repository
 * itself, with a pattern for any GGUF file.
 */
#include "klovi/model_hub/language_model_source.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include "klovi/model_hub/hub_names.h"

namespace klovi::engine {
namespace {

TEST(LanguageModelSourceTest, OnDeviceIdsAreFetchedAsTheirFourBitGgufBuilds) {
  struct Case {
    const char* id;
    const char* repository;
    const char* file;
  };
  // The 3.1 row gains a "Meta-" prefix, so the target can't be worked out from the id by swapping
  // suffixes.
  const Case cases[] = {
      {"mlx-community/Llama-3.2-3B-Instruct-4bit", "bartowski/Llama-3.2-3B-Instruct-GGUF",
       "Llama-3.2-3B-Instruct-Q4_K_M.gguf"},
      {"mlx-community/Llama-3.1-8B-Instruct-4bit", "bartowski/Meta-Llama-3.1-8B-Instruct-GGUF",
       "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf"},
      {"mlx-community/Qwen2.5-14B-Instruct-4bit", "bartowski/Qwen2.5-14B-Instruct-GGUF",
       "Qwen2.5-14B-Instruct-Q4_K_M.gguf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const LanguageModelSource source = LanguageModelSource::forModel(c.id);
    EXPECT_EQ(source.repository, c.repository);
    EXPECT_EQ(source.filePattern, c.file);
    // The pattern names exactly one file, which the hub client accepts.
    EXPECT_EQ(::fnmatch(source.filePattern.c_str(), c.file, 0), 0);
    EXPECT_TRUE(HubNames::isRepoId(source.repository));
    EXPECT_TRUE(HubNames::isFileName(source.filePattern));
  }
  // Fails when the table gains an entry that has no case here.
  EXPECT_EQ(LanguageModelSource::mapped().size(), std::size(cases));
}

TEST(LanguageModelSourceTest, AnyOtherIdIsItsOwnGgufRepository) {
  // The second id differs from a mapped one only in model size and the third only in letter case,
  // so the lookup must match exactly.
  for (const char* id : {"owner/tiny-model", "mlx-community/Llama-3.2-1B-Instruct-4bit",
                         "MLX-COMMUNITY/Llama-3.2-3B-Instruct-4bit"}) {
    SCOPED_TRACE(id);
    const LanguageModelSource source = LanguageModelSource::forModel(id);
    EXPECT_EQ(source.repository, id);
    EXPECT_EQ(source.filePattern, "*.gguf");
  }
}

}  // namespace
}  // namespace klovi::engine
