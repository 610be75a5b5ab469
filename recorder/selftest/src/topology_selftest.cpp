// --selftest-topology: the capture engine's pure rules about formats and
// device topology, and the construction of real AAC writer inputs on an
// FFmpeg writer that is never started.
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "aac_input_choice.h"
#include "asset_writer.h"
#include "capture_spec_probe.h"
#include "log.h"
#include "recorder.h"
#include "selftest_fixtures.h"
#include "selftest_modes.h"
#include "selftest_report.h"
#include "silent_notifier.h"
#include "stream_format.h"
#include "tap_buffers.h"

namespace klovi::recorder::selftest {
namespace {

// NaN compares false with every number, so a rule made only of "too low" and "too high" tests
// would let it through. That is why it has cases of its own beside infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string render(const AacCandidate& candidate) {
  return renderNumber(candidate.rate) + "/" + std::to_string(candidate.channels);
}

// The text is index/count/select: "1/1/probe" means one buffer, starting at index 1, chosen by the
// probed count. The last part lets a check tell apart two ways of reaching the same buffers.
std::string render(const TapBufferRange& range) {
  return std::to_string(range.index) + "/" + std::to_string(range.count) + "/" +
         std::string(textOf(range.select));
}

// Sets only the three fields the usability cases vary; the others stay as StreamFormat itself
// leaves them.
StreamFormat format(double rate, std::uint32_t channels, std::uint32_t bytesPerFrame) {
  StreamFormat f;
  f.sampleRate = rate;
  f.channelsPerFrame = channels;
  f.bytesPerFrame = bytesPerFrame;
  return f;
}

// Both sides pass through renderNumber, so the wanted 48000 and the computed one compare as the
// same text, "48000.0/2". The bit rate is fixed at 128000 and is not compared.
void aacCase(Report& report, const char* name, double rate, std::uint32_t channels, double wantRate,
             std::int64_t wantChannels) {
  const AacSettings settings = aacOutputSettings(rate, channels, 128000);
  report.check(std::string("aac ") + name,
               renderNumber(settings.sampleRate) + "/" + std::to_string(settings.channels),
               renderNumber(wantRate) + "/" + std::to_string(wantChannels));
}

void asbdCase(Report& report, const char* name, const StreamFormat& f, bool want) {
  report.check(std::string("asbd ") + name, renderFlag(isUsableTapFormat(f)), renderFlag(want));
}

// The cases pin the limits from both sides: rates above 48000 come down to it, while 44100 and
// 22050 are kept. Channel counts end up as 1 or 2, so 0 becomes 1 and 6 becomes 2.
void snapping(Report& report) {
  aacCase(report, "96000 → 48000 (hi-res DAC)", 96000, 2, 48000, 2);
  aacCase(report, "192000 → 48000", 192000, 2, 48000, 2);
  aacCase(report, "88200 → 48000", 88200, 2, 48000, 2);
  aacCase(report, "50000 → 48000 (non-standard)", 50000, 2, 48000, 2);
  aacCase(report, "48000 → 48000 (no-regression)", 48000, 2, 48000, 2);
  aacCase(report, "44100 → 44100 (untouched)", 44100, 2, 44100, 2);
  aacCase(report, "22050 → 22050 (untouched)", 22050, 2, 22050, 2);
  // A low but real rate rises to the floor of 8000. The 0, NaN, infinite and negative rates below
  // are no rates at all and get 48000 instead, so the rule must test for those before it applies
  // the floor.
  aacCase(report, "7000 → 8000 (floor)", 7000, 2, 8000, 2);
  aacCase(report, "0 → 48000 (failed read)", 0, 2, 48000, 2);
  aacCase(report, "NaN → 48000", kNaN, 2, 48000, 2);
  aacCase(report, "+inf → 48000", kInf, 2, 48000, 2);
  aacCase(report, "-1 → 48000", -1, 2, 48000, 2);
  aacCase(report, "ch 0 → 1", 48000, 0, 48000, 1);
  aacCase(report, "ch 1 → 1", 48000, 1, 48000, 1);
  aacCase(report, "ch 2 → 2", 48000, 2, 48000, 2);
  aacCase(report, "ch 6 → 2 (multichannel tap)", 48000, 6, 48000, 2);
}

void formatID(Report& report) {
  // The wanted value is spelled out as a number rather than taken from the constant, so a change
  // to the constant itself fails here.
  report.check("aac formatID is MPEG4AAC",
               std::to_string(aacOutputSettings(48000, 2, 128000).formatID), "1633772320");
}

void candidates(Report& report) {
  // Only the two ends of the ladder are checked. An empty ladder is rendered as "-1.0", which
  // differs from the wanted text, so it fails the check instead of calling front or back on an
  // empty list.
  const auto hiRes = aacSettingsCandidates(96000, 2);
  report.check("candidates start at the snapped rate",
               hiRes.empty() ? "-1.0" : renderNumber(hiRes.front().rate), "48000.0");
  report.check("candidates descend to the 8k floor",
               hiRes.empty() ? "-1.0" : renderNumber(hiRes.back().rate), "8000.0");
  // The last resort is stereo at 48000 even for a 44100 Hz mono source, so code that uses the
  // ladder can't assume that the source's channel count is kept.
  const auto mono = aacSettingsCandidates(44100, 1);
  report.check("mono candidates keep 48000/2 as the final backstop",
               mono.empty() ? "-1.0/-1" : render(mono.back()), "48000.0/2");
}

// The writer's file is claimed for the run alone; a name that is taken
// (a leftover, or someone else's file or link) leaves no writer to make.
void construction(Report& report, SelftestServices& services, Log& log) {
  // The process id keeps two runs at the same time from claiming the same name.
  const std::string path = temporaryFolder(services.env) + "/klovi-selftest-topology-" +
                           std::to_string(static_cast<long>(::getpid())) + ".m4a";
  // "no" against "yes" is a certain failure. It stands in for the eight cases below, which is why
  // the total drops from 88 to 81.
  if (!makeFixtureFile(services.fs, path)) {
    report.check("AVAssetWriter available for construction cases", "no", "yes");
    return;
  }
  {
    // One writer serves all eight cases. The enclosing braces end its life before the file is
    // unlinked.
    AssetWriter writer(services.fs, path);
    struct Case {
      const char* name;
      double rate;
      std::uint32_t channels;
      const char* want;
    };
    // The wanted text is rate/channels/clamped. 45000 is clamped because 44100 differs from it;
    // 48000 with 0 channels is clamped by the channel count alone, 1 against 0; 48000 and 44100 in
    // stereo pass unchanged. The rates are those of the first candidate, so an encoder that
    // refuses it fails the check even if a lower one is accepted.
    const Case cases[] = {
        {"construct 96000 (the hi-res abort)", 96000, 2, "48000.0/2/true"},
        {"construct 192000", 192000, 2, "48000.0/2/true"},
        {"construct 45000 → 44100", 45000, 2, "44100.0/2/true"},
        {"construct 0 rate", 0, 2, "48000.0/2/true"},
        {"construct 0 channels", 48000, 0, "48000.0/1/true"},
        {"construct 6 channels → stereo", 48000, 6, "48000.0/2/true"},
        {"construct 48000 native", 48000, 2, "48000.0/2/false"},
        {"construct 44100 native", 44100, 2, "44100.0/2/false"},
    };
    for (const Case& c : cases) {
      // The true marks the source as measured, which changes only the wording of the log line and
      // not the choice.
      auto choice = makeAACWriterInput(writer, c.rate, c.channels, 128000, "selftest", true, log);
      // An error becomes a "THREW" text that equals no wanted value, so the check fails with the
      // reason on its line and the remaining cases still run.
      report.check(c.name,
                   choice ? renderNumber(choice->rate) + "/" + std::to_string(choice->channels) +
                                "/" + renderFlag(choice->clamped)
                          : "THREW " + choice.error().description,
                   c.want);
    }
  }
  // Only what this run made is removed; a failure leaves a stray empty file.
  (void)services.fs.unlink(path);
}

// Each rejected format spoils one field of an otherwise usable one, so a failure points at the
// rule that moved. The accepted range of rates is pinned at both ends: 7999 fails and 8000 holds,
// 2147483647 holds and 2147484671 fails.
void tapFormats(Report& report) {
  asbdCase(report, "48000/2/8 is usable", format(48000, 2, 8), true);
  asbdCase(report, "44100/2/8 is usable", format(44100, 2, 8), true);
  asbdCase(report, "rate 0 rejected", format(0, 2, 8), false);
  asbdCase(report, "rate NaN rejected (would trap CMTimeScale)", format(kNaN, 2, 8), false);
  asbdCase(report, "rate +inf rejected", format(kInf, 2, 8), false);
  asbdCase(report, "negative rate rejected", format(-48000, 2, 8), false);
  asbdCase(report, "0 channels rejected", format(48000, 0, 8), false);
  asbdCase(report, "0 bytes-per-frame rejected", format(48000, 2, 0), false);
  asbdCase(report, "rate below 1 rejected (would truncate to timescale 0)", format(0.5, 2, 8),
           false);
  asbdCase(report, "rate above Int32.max rejected (traps CMTimeScale)", format(2147484671.0, 2, 8),
           false);
  asbdCase(report, "rate at Int32.max accepted (upper bound)", format(2147483647.0, 2, 8), true);
  // Cutting 1.9 down to 1 loses 0.9 of 1.9, about 47%. The rate is above 1, so a rule that only
  // asked for at least 1 would accept it.
  asbdCase(report, "rate 1.9 rejected (47% truncation error)", format(1.9, 2, 8), false);
  asbdCase(report, "rate 7999 rejected (below any real device)", format(7999, 2, 8), false);
  asbdCase(report, "rate 8000 accepted (lower bound)", format(8000, 2, 8), true);
  // A fraction alone is no reason to refuse: 44100 for 44100.5 is off by 0.5 in 44100.5, about
  // 0.001%. A test for whole numbers would break this case.
  asbdCase(report, "near-integral 44100.5 accepted (0.001% truncation, harmless)",
           format(44100.5, 2, 8), true);
  asbdCase(report, "96000 accepted (hi-res DAC)", format(96000, 2, 8), true);
}

void tapBuffers(Report& report) {
  struct Case {
    const char* name;
    // The channel count of each buffer, in list order; the buffers of the sub-devices come ahead
    // of the tap's.
    std::vector<std::uint32_t> buffers;
    // How many leading buffers belong to sub-devices, or nothing when that could not be measured.
    std::optional<std::int64_t> subDevices;
    std::uint32_t tapChannels;
    bool interleaved;
    const char* want;
  };
  // Unknown is not the same as 0: for the list {2} both give buffer 0, but 0 answers "probe" and
  // unknown answers "channel-match".
  const std::optional<std::int64_t> unknown;
  // With {1, 1, 2} and 2 sub-device buffers, the tap starts at index 2 and its one stereo buffer
  // verifies: "2/1/probe". With a count of 0, the whole list would be the tap, but three buffers
  // do not fit an interleaved tap, so the trailing match finds "2/1/channel-match". A
  // non-interleaved stereo tap takes two mono buffers, so {2, 1, 1} after 1 gives "1/2/probe". A
  // count that is negative or reaches the end of the list gets no trailing match: {2, 2} with 2
  // stays "0/0/undetermined", though its last buffer would fit.
  const Case cases[] = {
      {"tapbuf single tap stream → (0,1), the untouched path", {2}, 0, 2, true, "0/1/probe"},
      {"tapbuf 2-in interface ahead of the tap → (1,1)", {2, 2}, 1, 2, true, "1/1/probe"},
      {"tapbuf two mono sub-device streams → (2,1)", {1, 1, 2}, 2, 2, true, "2/1/probe"},
      {"tapbuf 8-in interface (MOTU/SSL class) → (1,1)", {8, 2}, 1, 2, true, "1/1/probe"},
      {"tapbuf BlackHole 16ch as default output → (1,1)", {16, 2}, 1, 2, true, "1/1/probe"},
      {"tapbuf Shure MV7+ mono input ahead of a stereo tap → (1,1)",
       {1, 2},
       1,
       2,
       true,
       "1/1/probe"},
      {"tapbuf sub-device probe failed (unknown) → trailing channel match",
       {2, 2},
       unknown,
       2,
       true,
       "1/1/channel-match"},
      {"tapbuf measured zero sub-buffers → probe (the lone buffer IS the tap)",
       {2},
       0,
       2,
       true,
       "0/1/probe"},
      {"tapbuf unknown sub count, same shape → heuristic, not probe",
       {2},
       unknown,
       2,
       true,
       "0/1/channel-match"},
      {"tapbuf non-interleaved tap → (1,2)", {2, 1, 1}, 1, 2, false, "1/2/probe"},
      {"tapbuf empty aggregate stream config → no selection", {}, 0, 2, true, "0/0/empty"},
      {"tapbuf sub-device count cannot index the list → no selection",
       {2, 2},
       5,
       2,
       true,
       "0/0/undetermined"},
      {"tapbuf negative sub count (defensive) → no selection",
       {2, 2},
       -1,
       2,
       true,
       "0/0/undetermined"},
      {"tapbuf nothing verifies → no selection, never an unverified pick",
       {4, 4},
       0,
       2,
       true,
       "0/0/undetermined"},
      {"tapbuf zero tap channels never matches → no selection",
       {2, 2},
       1,
       0,
       true,
       "0/0/undetermined"},
      {"tapbuf shortest verifying trailing run wins", {1, 1, 2}, 0, 2, true, "2/1/channel-match"},
      {"tapbuf sub count equals buffer count → no selection",
       {2, 2},
       2,
       2,
       true,
       "0/0/undetermined"},
  };
  for (const Case& c : cases) {
    report.check(c.name,
                 render(tapBufferRange(c.buffers, c.subDevices, c.tapChannels, c.interleaved)),
                 c.want);
  }
}

void runRule(Report& report) {
  struct Case {
    const char* name;
    // The rule sees only totals of the run: the sum of its channels, its length and whether each
    // buffer has exactly one channel.
    std::uint64_t channelSum;
    std::int64_t bufferCount;
    bool allMono;
    std::uint32_t tapChannels;
    bool interleaved;
    bool want;
  };
  // An interleaved tap needs one buffer holding all its channels; a non-interleaved one needs a
  // mono buffer per channel. The sum alone can't decide: two mono buffers sum to 2 but are too
  // long for an interleaved stereo tap. Nor can sum and length together: [2,0] has 2 channels in 2
  // buffers, and only allMono rejects it. Zero tap channels must be refused outright, since a sum
  // of 0 would otherwise match.
  const Case cases[] = {
      {"rtrule single interleaved stereo buffer is the tap", 2, 1, false, 2, true, true},
      {"rtrule non-interleaved tap alone", 2, 2, true, 2, false, true},
      {"rtrule 32-channel non-interleaved tap alone (past the scratch cap, still fine)", 32, 32,
       true, 32, false, true},
      // A mono device input beside a stereo tap buffer.
      {"rtrule device input + tap does not verify as a whole", 3, 2, false, 2, true, false},
      // A stereo interface input beside a stereo tap buffer.
      {"rtrule 2-in interface + tap does not verify", 4, 2, false, 2, true, false},
      {"rtrule right sum, wrong length for interleaved", 2, 2, true, 2, true, false},
      {"rtrule empty list never verifies", 0, 0, true, 2, true, false},
      {"rtrule zero tap channels never verifies", 0, 1, false, 0, true, false},
      {"rtrule non-interleaved [2,0] is rejected despite matching totals", 2, 2, false, 2, false,
       false},
      // Eight buffers, eight channels, one of them stereo and one empty.
      {"rtrule non-interleaved 8ch with a non-mono buffer is rejected", 8, 8, false, 8, false,
       false},
  };
  for (const Case& c : cases) {
    report.check(c.name,
                 renderFlag(tapBufferRunVerifies(c.channelSum, c.bufferCount, c.allMono,
                                                 c.tapChannels, c.interleaved)),
                 renderFlag(c.want));
  }
  // Verifies under both settings of the flag, or it is not unaffected.
  report.check("rtrule interleaved is unaffected by the per-buffer flag",
               renderFlag(tapBufferRunVerifies(2, 1, true, 2, true) &&
                          tapBufferRunVerifies(2, 1, false, 2, true)),
               "true");
}

// The value of unprobed is read from a real Recorder by the caller, so the last case follows
// whatever the recorder starts with.
void currentSelection(Report& report, std::int64_t unprobed) {
  struct Case {
    const char* name;
    std::int64_t index;
    std::int64_t count;
    // Buffers counted when the selection was made, against buffers in the list that arrived.
    std::int64_t probed;
    std::int64_t arrived;
    bool want;
  };
  // The two counts must be equal, and the selection must be non-empty and lie inside the list.
  // Index 0 with count 1 still fits a list that grew from 1 buffer to 2, but it is refused because
  // the tap may no longer be there. Index 1 with count 2 ends at 3, past the 2 buffers, and is
  // refused although the counts agree.
  const Case cases[] = {
      {"current ordinary hardware, unchanged", 0, 1, 1, 1, true},
      {"current multi-stream selection, unchanged", 1, 1, 2, 2, true},
      {"current stale (0,1) against a grown ABL is refused", 0, 1, 1, 2, false},
      {"current topology shrank", 0, 1, 2, 1, false},
      {"current out of bounds", 1, 2, 2, 2, false},
      {"current no selection stored (count 0)", 0, 0, 1, 1, false},
      {"current negative index", -1, 1, 1, 1, false},
      {"current unprobed sentinel never matches", 0, 1, unprobed, 1, false},
  };
  for (const Case& c : cases) {
    report.check(c.name, renderFlag(tapSelectionIsCurrent(c.index, c.count, c.probed, c.arrived)),
                 renderFlag(c.want));
  }
}

// The same rule in the form that takes the buffers' channel counts and works out the totals
// itself. The tap has 2 channels in all five cases, so {1, 1} holds only when it is
// non-interleaved.
void rangeVerification(Report& report) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> run;
    bool interleaved;
    const char* want;
  };
  const Case cases[] = {
      {"verify: interleaved run of 1 with the right channel sum", {2}, true, "true"},
      {"verify: interleaved run of 2 is refused even when the sum matches", {1, 1}, true, "false"},
      {"verify: non-interleaved run of 2 with 1 channel each", {1, 1}, false, "true"},
      {"verify: wrong channel sum", {2, 2}, true, "false"},
      {"verify: empty run", {}, true, "false"},
  };
  for (const Case& c : cases) {
    report.check(c.name, renderFlag(tapBufferRangeVerifies(c.run, 2, c.interleaved)), c.want);
  }
}

void equivalence(Report& report) {
  // Each variant is a copy of this base with a single field changed, so a failing check names the
  // field that the comparison overlooks.
  const StreamFormat base = floatFormat(48000, 2);
  StreamFormat rate = base;
  rate.sampleRate = 44100;
  StreamFormat channels = base;
  channels.channelsPerFrame = 1;
  // The second argument is a separate copy, so equality has to come from the values and not from
  // being the same object.
  report.check("asbdEquivalent: identical", renderFlag(asbdEquivalent(base, StreamFormat(base))),
               "true");
  report.check("asbdEquivalent: rate moved", renderFlag(asbdEquivalent(base, rate)), "false");
  report.check("asbdEquivalent: channels moved", renderFlag(asbdEquivalent(base, channels)),
               "false");
}

}  // namespace

int runSelftestTopology(SelftestServices& services) {
  // No prefix, because the check names carry their own group word, such as "aac" or "tapbuf".
  // Lines are not flushed one by one; the summary flushes the stream.
  Report report(services.out, "");
  // The log goes to the error stream, so the recorder's lines never mix with the report.
  Log log(services.clock, services.err);
  snapping(report);
  formatID(report);
  candidates(report);
  construction(report, services, log);
  tapFormats(report);
  tapBuffers(report);
  runRule(report);
  // The recorder's own count before any probe, read off a recorder that
  // opens nothing.
  CaptureSpecProbe noDevices;
  SilentNotifier notifier(log);
  // The log, the probe and the notifier are declared before the recorder, so they are destroyed
  // after it. It is const and is asked only for its buffer count.
  const Recorder unprobed({services.fs, noDevices, services.clock, log, notifier}, "", true, true,
                          std::nullopt);
  currentSelection(report, unprobed.tapProbedBufferCount());
  rangeVerification(report);
  equivalence(report);
  return report.summaryWithVerdict();
}

}  // namespace klovi::recorder::selftest
