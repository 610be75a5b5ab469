// The engine choice: the rule's table, the setting read from the process
// environment or the settings file, and the provider keeping one engine per
// backend.
#include "klovi/voice/engines/dictation_asr_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "klovi/voice/engines/dictation_asr_factory.h"
#include "klovi/voice/engines/parakeet_asr.h"
#include "klovi/voice/engines/sondrel_asr.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

using Backend = DictationASRBackend;
using DictationASRFactory::selectBackend;

// Pins the rule in full. Spaces and tabs around the override are dropped, then the word must match
// exactly: "parakeet" always wins, "apple" wins only where apple is true. Anything else, including
// an empty or unknown word, is treated as no override: the engine if present, then apple, then
// parakeet. So " \tparakeet\t " gives parakeet, but "\nparakeet" gives sondrel, because a newline
// is not trimmed.
TEST(DictationASRFactoryTest, TheChoiceRule) {
  struct Case {
    std::optional<std::string> override;
    bool apple;
    bool engine;
    Backend backend;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, true, true, Backend::sondrel},
           {std::nullopt, true, false, Backend::apple},
           {std::nullopt, false, false, Backend::parakeet},
           {"", false, true, Backend::sondrel},
           {"sondrel", false, false, Backend::parakeet},
           {"apple", true, true, Backend::apple},
           {"apple", false, true, Backend::sondrel},
           {"apple", false, false, Backend::parakeet},
           {" \tparakeet\t ", false, true, Backend::parakeet},
           {"Parakeet", false, true, Backend::sondrel},
           {"\nparakeet", false, true, Backend::sondrel},
           {"whisper", false, false, Backend::parakeet},
       }) {
    EXPECT_EQ(selectBackend(c.override, c.apple, c.engine), c.backend)
        << c.override.value_or("<none>") << " " << c.apple << " " << c.engine;
  }
}

class DictationASRProviderTest : public testing::VoiceEngineFixture {
 protected:
  // Builds a new provider on each call, so engines cached by one call are not seen by the next. A
  // test about caching has to hold on to one provider.
  DictationASRProvider provider(const std::string& engineBin) {
    return DictationASRProvider(configEnvPath(), engineBin, services());
  }
  // The value goes between the double quotes unescaped. Blanks in it therefore reach the reader,
  // but it must not contain a quote of its own.
  void setBackend(const std::string& value) {
    writeSettings("export KLOVI_ASR_BACKEND=\"" + value + "\"\n");
  }
};

// The temporary provider is gone after this statement, yet the engine stays usable because the
// result shares ownership of it.
TEST_F(DictationASRProviderTest, WithoutASettingThePresentEngineIsChosen) {
  auto chosen = provider(KLOVI_STUB_ENGINE).current();
  EXPECT_EQ(chosen.backend, Backend::sondrel);
  EXPECT_TRUE(std::dynamic_pointer_cast<SondrelASR>(chosen.asr));
  // This file exists and is a regular file, and the mode 0644 set next takes away only the right
  // to run it. It shows that existing is not enough to count as a present engine.
  writeFile("not-executable", "#!/bin/sh\n");
  ::chmod(path("not-executable").c_str(), 0644);
  // Four ways to have no engine: no path, a path to nothing, a directory, and a file that cannot
  // be run. Each must give parakeet rather than an error.
  for (const std::string& bin :
       {std::string(), path("missing"), dir_.string(), path("not-executable")}) {
    auto fallback = provider(bin).current();
    EXPECT_EQ(fallback.backend, Backend::parakeet) << bin;
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetASR>(fallback.asr)) << bin;
  }
}

TEST_F(DictationASRProviderTest, ParakeetWithBlanksIsTheInProcessEngineAndAppleFallsBack) {
  setBackend(" parakeet ");
  auto parakeet = provider(KLOVI_STUB_ENGINE).current();
  EXPECT_EQ(parakeet.backend, Backend::parakeet);
  EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetASR>(parakeet.asr));
  // Apple is not offered here, so the setting counts as none: sondrel with the stub engine,
  // parakeet with an empty path. Asking the factory for apple directly gives a ParakeetASR even
  // with the stub present, since make() builds for the backend it is given and does not choose
  // again.
  setBackend("apple");
  EXPECT_EQ(provider(KLOVI_STUB_ENGINE).current().backend, Backend::sondrel);
  EXPECT_EQ(provider("").current().backend, Backend::parakeet);
  EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetASR>(
      DictationASRFactory::make(Backend::apple, configEnvPath(), KLOVI_STUB_ENGINE, services())));
}

TEST_F(DictationASRProviderTest, AnEmptyProcessValueLeavesTheChoiceToTheSettingsFile) {
  setBackend("parakeet");
  // The process value is looked at first, but an empty one counts as unset and the file's
  // "parakeet" is used. The next check gives a process value with text in it, and that one beats
  // the file.
  EXPECT_EQ(
      DictationASRFactory::overrideValue(configEnvPath(), {{"KLOVI_ASR_BACKEND", ""}}, services()),
      "parakeet");
  EXPECT_EQ(DictationASRFactory::resolveBackend(configEnvPath(), KLOVI_STUB_ENGINE,
                                                {{"KLOVI_ASR_BACKEND", "sondrel"}}, services()),
            Backend::sondrel);
  // The same rule once more, this time through the provider and the fixture's environment instead
  // of a map passed in.
  system_.set("KLOVI_ASR_BACKEND", "");
  EXPECT_EQ(provider(KLOVI_STUB_ENGINE).current().backend, Backend::parakeet);
}

TEST_F(DictationASRProviderTest, SwitchingBackReturnsTheEngineBuiltBefore) {
  // One provider is kept for the whole test because the cache belongs to it. The setting is read
  // again on each current(), so rewriting the file is enough to switch.
  DictationASRProvider chooser = provider(KLOVI_STUB_ENGINE);
  auto first = chooser.current();
  EXPECT_EQ(first.backend, Backend::sondrel);
  setBackend("parakeet");
  auto second = chooser.current();
  EXPECT_EQ(second.backend, Backend::parakeet);
  EXPECT_NE(second.asr, first.asr);
  setBackend("sondrel");
  auto third = chooser.current();
  EXPECT_EQ(third.asr, first.asr);
  // Three requests leave two engines, one for each backend used. Looking up a backend that was
  // never chosen gives null and does not build it.
  EXPECT_EQ(chooser.cachedEngines().size(), 2u);
  EXPECT_EQ(chooser.cachedEngine(Backend::parakeet), second.asr);
  EXPECT_EQ(chooser.cachedEngine(Backend::apple), nullptr);
}

TEST_F(DictationASRProviderTest, TwoFirstRequestsForOneBackendGetTheOneEngineKept) {
  int builds = 0;
  std::shared_ptr<DictationASR> kept;
  // The builder needs the provider that is being constructed with it, so it goes through this
  // pointer, which must be set before the first current().
  DictationASRProvider* self = nullptr;
  DictationASRProvider chooser([] { return Backend::parakeet; },
                               [&](Backend) -> std::shared_ptr<DictationASR> {
                                 // The outer request makes build 1, which calls current() again
                                 // and causes build 2. Build 2 is stored first and becomes kept;
                                 // the outer request must then drop its own engine and return
                                 // kept. This also requires that no plain mutex is held while the
                                 // builder runs, or the inner call would deadlock. The test on
                                 // builds stops the recursion after one level.
                                 ++builds;
                                 auto built = ParakeetASR::make(services().platform());
                                 // Another caller stores its engine while this
                                 // one is being built.
                                 if (builds == 1) kept = self->current().asr;
                                 return built;
                               });
  self = &chooser;
  EXPECT_EQ(chooser.current().asr, kept);
  EXPECT_EQ(builds, 2);
}

}  // namespace
}  // namespace klovi::voice
