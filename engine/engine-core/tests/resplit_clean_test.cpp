// The cleaning a resplit runs over its source transcript, and the
// microphone silence it measures from real two-track AAC recordings (made
// with sox and ffmpeg at test time) and keeps in a cache beside them.
#include <gtest/gtest.h>

#include <sstream>

#include "audio_fixtures.h"
#include "klovi/engine/resplit_pipeline.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using json::JSONValue;
using testing::seg;

// Checks how a resplit cleans its segments: what silence it finds on the microphone track, when it
// trusts its cache, and which segments the filters drop. The fixture builds recordings whose
// second track is the microphone, and silence() runs the measurement on them, leaving a JSON file
// next to the audio that cache() reads back. Tests edit that file and measure again, so an answer
// taken from it can be told from a new one. The later tests call ResplitPipeline::clean, mostly
// with a function that supplies the silence, and compare the remaining texts and the log.
class ResplitCleanTest : public testing::AudioFixture {
 protected:
  // Two tracks: silence throughout on track 0; on track 1 two seconds of
  // tone, three of silence, two of tone.
  std::string twoTrack(const std::string& name) {
    // The same loud file is used before and after the quiet one, so the microphone lasts 2 + 3 + 2
    // = 7 seconds, the length of the system track.
    const std::string loud = tone("loud.wav", 2, 16000, 1, 440, 0.5);
    const std::string quiet = tone("quiet.wav", 3, 16000, 1, 440, 0);
    const std::string mic = path("mic.wav");
    EXPECT_EQ(testing::runProgram({"sox", "-D", loud, quiet, loud, mic}), 0);
    return m4a(name, {{tone("system.wav", 7, 16000, 1, 440, 0), 0}, {mic, 0}});
  }

  // A cache that is absent or not an object is reported here and comes back as an empty object.
  // The check is an EXPECT because gtest allows ASSERT only in functions returning void.
  JSONValue::Object cache(const std::string& audio) {
    auto value = json::parseValue(klovi::testing::readFile(audio + ".silence-session.json"));
    EXPECT_TRUE(value && value->objectValue());
    return value && value->objectValue() ? *value->objectValue() : JSONValue::Object{};
  }

  // Reads env_ at each call, so a test changes the measurement's settings by setting a variable
  // between two calls.
  std::vector<SilenceInterval> silence(const std::string& audio) {
    return ResplitPipeline::micSilence(audio, platform::FileSystem::posix(), env_);
  }

  // gtest builds a new fixture for each test, so variables set in one test don't reach the next.
  platform::FixedEnvironment env_;
};

TEST_F(ResplitCleanTest, MicrophoneSilenceIsMeasuredOnceAndCached) {
  const std::string audio = twoTrack("rec.m4a");
  const std::vector<SilenceInterval> measured = silence(audio);
  ASSERT_EQ(measured.size(), 1u);
  // The edges follow from the track: the tone stops at 2 and starts again at 2 + 3 = 5. The
  // tolerance allows for lossy AAC coding, which can move them slightly.
  EXPECT_NEAR(measured[0].start, 2, 0.1);
  EXPECT_NEAR(measured[0].end, 5, 0.1);
  JSONValue::Object kept = cache(audio);
  EXPECT_EQ(kept.at("audio"), JSONValue::string(audio));
  EXPECT_EQ(kept.at("frame"), JSONValue::string("session"));
  // No variable is set yet, so these are the defaults the measurement falls back to.
  EXPECT_EQ(kept.at("noise_db").numericValue(), -35);
  EXPECT_EQ(kept.at("min_silence").numericValue(), 1);
  ASSERT_NE(kept.at("audio_fingerprint").arrayValue(), nullptr);
  EXPECT_EQ(kept.at("audio_fingerprint").arrayValue()->size(), 7u);

  // The cache answers for the same file and settings: a doctored interval
  // comes back as it is written.
  kept["intervals"] =
      JSONValue::array({JSONValue::array({JSONValue::number(100), JSONValue::number(200)})});
  // Kept in a variable because it is written a second time below, after another setting has
  // replaced the cache.
  auto doctored = json::write(kept, json::WritePolicy::canonical());
  klovi::testing::writeFile(audio + ".silence-session.json", *doctored);
  // 100 to 200 lies far beyond the 7 second recording, so this answer can only come from the
  // cache.
  EXPECT_EQ(silence(audio), (std::vector<SilenceInterval>{{100, 200}}));

  // Another noise floor, or the recording replaced, measures again.
  env_.set("KLOVI_MIC_VAD_NOISE_DB", "-34.995");
  // The noise floor is not compared exactly: -34.995 is 0.005 away from the cached -35 and still
  // counts as the same setting.
  EXPECT_EQ(silence(audio), (std::vector<SilenceInterval>{{100, 200}}));
  env_.set("KLOVI_MIC_VAD_NOISE_DB", "-40");
  ASSERT_EQ(silence(audio).size(), 1u);
  // The doctored list and a fresh measurement both hold one interval, so the size alone proves
  // little. The -40 written back shows that the cache was replaced.
  EXPECT_EQ(cache(audio).at("noise_db").numericValue(), -40);
  env_.unset("KLOVI_MIC_VAD_NOISE_DB");
  // With the variable unset and the doctored cache back in place, the settings match again, which
  // leaves the replaced recording as the only difference.
  klovi::testing::writeFile(audio + ".silence-session.json", *doctored);
  const std::string bytes = klovi::testing::readFile(audio);
  // Removing the file first makes the next write create a new one. Path and bytes stay the same,
  // so the measurement has to notice the replacement by something other than these.
  std::filesystem::remove(audio);
  klovi::testing::writeFile(audio, bytes);
  const std::vector<SilenceInterval> again = silence(audio);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NEAR(again[0].start, 2, 0.1);
}

TEST_F(ResplitCleanTest, OneTrackHasNoMicrophoneSilenceAndUnreadableAudioNoCache) {
  // The only track is silent for all of its 3 seconds, so the empty result shows that a lone track
  // is not taken for the microphone.
  const std::string memo = m4a("memo.m4a", {{tone("t.wav", 3, 16000, 1, 440, 0), 0}});
  EXPECT_TRUE(silence(memo).empty());
  // An empty list is still cached: "no silence" is a result, unlike the failure below, which
  // leaves no file.
  EXPECT_EQ(cache(memo).at("intervals"), JSONValue::array({}));

  const std::string text = path("notes.m4a");
  klovi::testing::writeFile(text, "not audio");
  EXPECT_TRUE(silence(text).empty());
  EXPECT_FALSE(std::filesystem::exists(text + ".silence-session.json"));
}

TEST_F(ResplitCleanTest, AMicrophoneSilentToTheEndIsSilentThere) {
  // Digital zeros throughout, as a muted source gives: one interval over the
  // whole track, and the microphone filter drops every "me" segment.
  const std::string muted = m4a("muted.m4a", {{tone("talk.wav", 6, 16000, 1, 440, 0.5), 0},
                                              {tone("zeros.wav", 6, 16000, 1, 440, 0), 0}});
  // Neither edge of this interval is a change in the sound: it starts with the track and ends with
  // it.
  const std::vector<SilenceInterval> all = silence(muted);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NEAR(all[0].start, 0, 0.1);
  EXPECT_NEAR(all[0].end, 6, 0.2);
  const std::vector<Segment> segments = {
      seg(R"({"start":0.5,"end":2,"text":"bleed of the other side","speaker":"me"})"),
      seg(R"({"start":1,"end":3,"text":"the other side talking","speaker":"others"})"),
      seg(R"({"start":4,"end":5.5,"text":"thanks for watching","speaker":"me"})"),
  };
  std::ostringstream err;
  ResplitPipeline::Log log(err, env_);
  // The empty fourth argument supplies no silence, so clean measures the recording itself. Both
  // "me" segments, 0.5 to 2 and 4 to 5.5, lie inside the measured 0 to 6.
  EXPECT_EQ(testing::texts(ResplitPipeline::clean(segments, muted, "on load", {},
                                                  platform::FileSystem::posix(), env_, log)),
            (std::vector<std::string>{"the other side talking"}));

  // Loud, then silent to the end: the silence runs to the track's end.
  const std::string mic = path("then-muted.wav");
  // No tone follows the 4 silent seconds, so nothing in the sound closes the interval. Its end has
  // to come from the track, at 2 + 4 = 6.
  ASSERT_EQ(testing::runProgram({"sox", "-D", tone("on.wav", 2, 16000, 1, 440, 0.5),
                                 tone("off.wav", 4, 16000, 1, 440, 0), mic}),
            0);
  const std::string later = m4a("later.m4a", {{tone("sys.wav", 6, 16000, 1, 440, 0), 0}, {mic, 0}});
  const std::vector<SilenceInterval> tail = silence(later);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_NEAR(tail[0].start, 2, 0.1);
  EXPECT_NEAR(tail[0].end, 6, 0.2);
}

TEST_F(ResplitCleanTest, ACacheFromTheOldRuleIsMeasuredAgain) {
  // A cache written before silence at the end counted carries no version;
  // its intervals (here none) must not stand for the recording.
  const std::string audio = twoTrack("rec.m4a");
  // This first run writes a current cache, so its path, settings and fingerprint all match and the
  // version is the only thing that can disqualify it later.
  ASSERT_EQ(silence(audio).size(), 1u);
  JSONValue::Object old = cache(audio);
  EXPECT_EQ(old.at("version"), JSONValue::integer(2));
  old.erase("version");
  old["intervals"] = JSONValue::array({});
  auto bytes = json::write(old, json::WritePolicy::canonical());
  ASSERT_TRUE(bytes.has_value());
  klovi::testing::writeFile(audio + ".silence-session.json", *bytes);
  // Had the old cache been believed, this would be empty, because its intervals were cleared
  // above.
  const std::vector<SilenceInterval> measured = silence(audio);
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_NEAR(measured[0].start, 2, 0.1);
  EXPECT_EQ(cache(audio).at("version"), JSONValue::integer(2));
  // An explicit lower version is refused as well as a missing one. The object still carries the
  // empty list, so one interval again means a new measurement.
  old["version"] = JSONValue::integer(1);
  bytes = json::write(old, json::WritePolicy::canonical());
  klovi::testing::writeFile(audio + ".silence-session.json", *bytes);
  EXPECT_EQ(silence(audio).size(), 1u);
}

TEST_F(ResplitCleanTest, WordsTheOtherSideRepeatsLaterAreNotBleed) {
  // Both segments contain "ship the release on Friday", but the first ends at 7.2 and the second
  // starts at 8. Shared words without an overlap in time must not count as bleed.
  const std::vector<Segment> segments = {
      seg(R"({"start":4,"end":7.2,"speaker":"me",)"
          R"("text":"I think we should ship the release on Friday."})"),
      seg(R"({"start":8,"end":11,"speaker":"others",)"
          R"("text":"Agreed. We will ship the release on Friday."})"),
  };
  std::ostringstream err;
  ResplitPipeline::Log log(err, env_);
  // Supplying an empty list keeps the microphone filter from dropping anything and spares the test
  // a recording: none.m4a is never created.
  auto noSilence = [] { return std::vector<SilenceInterval>{}; };
  EXPECT_EQ(testing::texts(ResplitPipeline::clean(segments, path("none.m4a"), "on load", noSilence,
                                                  platform::FileSystem::posix(), env_, log)),
            (std::vector<std::string>{"I think we should ship the release on Friday.",
                                      "Agreed. We will ship the release on Friday."}));
  // A filter that drops nothing logs nothing.
  EXPECT_EQ(err.str(), "");
}

TEST_F(ResplitCleanTest, EachFilterLogsWhatItDroppedWithTheLabel) {
  // One segment for each filter, plus what must survive: the first has a high no_speech_prob, the
  // next two carry the same words over 4 to 8 and 4.5 to 8, the fourth falls inside the supplied
  // silence of 19 to 25, and the last lies outside it.
  const std::vector<Segment> segments = {
      seg(R"({"start":0,"end":3,"text":"Thank you.","speaker":"others","no_speech_prob":0.9})"),
      seg(R"({"start":4,"end":8,"text":"we ship the release on friday morning","speaker":"others"})"),
      seg(R"({"start":4.5,"end":8,"text":"we ship the release on friday morning","speaker":"me"})"),
      seg(R"({"start":20,"end":24,"text":"this was said into a silent microphone","speaker":"me"})"),
      seg(R"({"start":30,"end":34,"text":"and this was really said","speaker":"me"})"),
  };
  std::ostringstream err;
  ResplitPipeline::Log log(err, env_);
  auto silent = [] { return std::vector<SilenceInterval>{{19, 25}}; };
  const std::vector<Segment> kept = ResplitPipeline::clean(
      segments, path("none.m4a"), "on load", silent, platform::FileSystem::posix(), env_, log);
  // Five segments less one for each of the three filters leaves two. One copy of the repeated
  // sentence stays.
  EXPECT_EQ(testing::texts(kept), (std::vector<std::string>{"we ship the release on friday morning",
                                                            "and this was really said"}));
  // The lines come in the order hallucination, cross-track, microphone, and each ends with the
  // label passed to clean.
  EXPECT_EQ(err.str(),
            "[resplit] hallucination filter dropped 1 segment(s) on load\n"
            "[resplit] cross-track dedup dropped 1 bleed segment(s) on load\n"
            "[resplit] mic-VAD dropped 1 silent-mic me-segment(s) on load\n");

  // The two switches are turned off with different spellings, "0" and "off". Only the
  // hallucination filter still drops something, so 5 - 1 = 4 segments remain.
  env_.set("KLOVI_DEDUP_CROSS_TRACK", "0");
  env_.set("KLOVI_MIC_VAD_ENABLED", "off");
  // The log writes to the same stream throughout, so the earlier lines are cleared before the
  // second run is compared.
  err.str("");
  EXPECT_EQ(ResplitPipeline::clean(segments, path("none.m4a"), "on candidates load", silent,
                                   platform::FileSystem::posix(), env_, log)
                .size(),
            4u);
  EXPECT_EQ(err.str(), "[resplit] hallucination filter dropped 1 segment(s) on candidates load\n");
}

}  // namespace
}  // namespace klovi::engine
