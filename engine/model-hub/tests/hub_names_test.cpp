/*
 * Pins down which strings may serve as file names, repository ids and revisions in the hub cache.
 * Each table pairs accepted names with near misses, so a loosened or tightened rule shows up as a
 * named case.
 */
#include "klovi/model_hub/hub_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::engine {
namespace {

TEST(HubNames, FileNamesThatStayInsideTheCache) {
  const std::string longPart(255, 'a');
  // Holds the upper limits: sixteen path parts, and 255 characters in one part. "..x" passes
  // because only a part that is exactly dots is refused.
  for (const std::string& good :
       {std::string("model.gguf"), std::string("sub/extra.gguf"), std::string(".gitattributes"),
        std::string("model-00001-of-00002.safetensors"),
        std::string("a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p"), std::string("..x"), longPart}) {
    EXPECT_TRUE(HubNames::isFileName(good)) << good;
  }
  // The explicit length 3 keeps the NUL byte inside the string; without it the name would end at
  // "a" and be valid.
  for (const std::string& bad :
       {std::string(""), std::string("../x.gguf"), std::string("/tmp/abs.gguf"),
        std::string("a/../../x.gguf"), std::string("a//b.gguf"), std::string("./x.gguf"),
        std::string("a/b/"), std::string("a\nb.gguf"), std::string("..\\x.gguf"),
        std::string("a b.gguf"), std::string("a%2F..%2Fb.gguf"),
        std::string("model.gguf?download=1"), std::string("caf\xC3\xA9.gguf"),
        std::string("a:b.gguf"), std::string("a\0b", 3), longPart + "a",
        std::string("a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q")}) {
    EXPECT_FALSE(HubNames::isFileName(bad)) << bad;
  }
  // Grows to 1110 characters in eleven parts of 100, so neither the part count nor the part length
  // is at fault, only the total.
  std::string longPath;
  while (longPath.size() < 1025) longPath += (longPath.empty() ? "" : "/") + std::string(100, 'x');
  EXPECT_FALSE(HubNames::isFileName(longPath));
}

TEST(HubNames, RepositoryIdsAndRevisions) {
  struct Case {
    std::string name;
    bool repoId;
    bool revision;
  };
  // A repository id has one or two parts, while a revision may have up to eight, which is why
  // "refs/pr/1" is only a revision.
  for (const Case& c : std::vector<Case>{{"org/m", true, true},
                                         {"gpt2", true, true},
                                         {"main", true, true},
                                         {"refs/pr/1", false, true},
                                         {"a/b/c/d/e/f/g/h", false, true},
                                         {"a/b/c/d/e/f/g/h/i", false, false},
                                         {"../etc", false, false},
                                         {"org/", false, false},
                                         {"/main", false, false},
                                         {"", false, false},
                                         {"v1.0", true, true},
                                         {"my branch", false, false}}) {
    EXPECT_EQ(HubNames::isRepoId(c.name), c.repoId) << c.name;
    EXPECT_EQ(HubNames::isRevision(c.name), c.revision) << c.name;
  }
}

}  // namespace
}  // namespace klovi::engine
