// --selftest-mic-format: the format the recorder asks of the microphone,
// then, when it is the expected one, a synthetic 1 kHz tone in exactly that
// format along the recorder's own microphone path (the level reader, the
// microphone handler, an AAC track from the recorder's input builder, the
// recorder's stop) into a file that is decoded again.
#include <cmath>
#include <cstring>
#include <numbers>

#include "aac_input_choice.h"
#include "asset_writer.h"
#include "capture_spec_probe.h"
#include "decoded_audio_file.h"
#include "klovi/platform/exit_latch.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/random.h"
#include "log.h"
#include "mic_session.h"
#include "recorder.h"
#include "sample_buffer.h"
#include "selftest_fixtures.h"
#include "selftest_modes.h"
#include "selftest_report.h"
#include "silent_notifier.h"
#include "stream_format.h"

namespace klovi::recorder::selftest {
namespace {

constexpr std::int64_t kFrames = 1024;
constexpr int kBuffers = 32;
constexpr double kRate = 48000;
constexpr const char* kDomain = "mic-format-selftest";

// What ends the round trip, as its one failed check names it.
struct RoundTripError {
  std::string domain;
  int code = 0;
  std::string message;

  // Domain, code and, when there is one, the message.
  std::string full() const {
    std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
    if (!message.empty()) text += " \"" + message + "\"";
    return text;
  }
};

RoundTripError ours(int code, std::string message) { return {kDomain, code, std::move(message)}; }

// The spec the recorder asks of its microphone stream, read off a session
// on a sound server that keeps what it is asked and opens nothing.
std::optional<platform::AudioSpec> requestedSpec() {
  CaptureSpecProbe probe;
  MicSession session(
      probe, [](SampleBuffer) {}, [](std::uint64_t, const platform::AudioError&) {});
  session.setInput(
      platform::AudioDevice{"selftest-microphone", "Self-test microphone", 0, {}, "", false});
  session.startRunning();
  if (probe.requested().empty()) return std::nullopt;
  return probe.requested().front();
}

bool formatChecks(Report& report, const std::optional<StreamFormat>& format) {
  const bool has = format.has_value();
  bool all = true;
  all &= report.checkBare("capture output is PCM", has && format->formatID == kFormatLinearPCM);
  all &= report.checkBare("capture output is 48 kHz", has && format->sampleRate == kRate);
  all &= report.checkBare("capture output is mono", has && format->channelsPerFrame == 1);
  all &= report.checkBare("capture output is float32",
                          has && format->isFloat() && format->bitsPerChannel == 32);
  all &= report.checkBare("capture output is little-endian",
                          has && (format->formatFlags & kFlagIsBigEndian) == 0);
  all &= report.checkBare("capture output is interleaved", has && format->isInterleaved());
  return all;
}

// 0.5 × sin(2π·i/48) in double precision, stored as float: a 1 kHz tone at
// 48 kHz whose peak, exactly 0.5, is frame 12.
SampleBuffer tone(const StreamFormat& format) {
  SampleBuffer buffer;
  buffer.format = FormatDescription{format, 0, 0};
  buffer.frames = kFrames;
  buffer.ptsNs = 0;
  buffer.data.resize(static_cast<std::size_t>(kFrames) * 4);
  for (std::int64_t i = 0; i < kFrames; ++i) {
    const float sample =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 48.0));
    std::memcpy(buffer.data.data() + i * 4, &sample, 4);
  }
  return buffer;
}

class RoundTrip {
 public:
  RoundTrip(SelftestServices& services, Report& report, Log& log, std::string scratch)
      : services_(services), report_(report), log_(log), scratch_(std::move(scratch)) {}

  // Checks 7 to 11, as far as the trip gets.
  std::optional<RoundTripError> run(const StreamFormat& format) {
    if (auto made = makeFixtureFolder(services_.fs, scratch_); !made) {
      return RoundTripError{"posix", made.error().code(), made.error().message()};
    }
    made_ = true;
    // Only 32-bit float frames can be written as the tone.
    if (!format.isFloat() || format.bitsPerChannel != 32 || format.channelsPerFrame != 1 ||
        !format.isInterleaved()) {
      return ours(1, "cannot construct the requested PCM format");
    }
    const SampleBuffer buffer = tone(format);
    report_.checkBare("level reader measures normalized PCM",
                      std::fabs(peakAmplitude(buffer) - 0.5f) < 0.000001f);

    const std::string path = platform::joinPath(scratch_, "capture.m4a");
    auto owned = std::make_unique<AssetWriter>(services_.fs, path);
    AssetWriter& writer = *owned;
    auto choice = makeAACWriterInput(writer, kRate, 1, 64000, "selftest-mic", true, log_);
    if (!choice)
      return RoundTripError{kErrorDomain, choice.error().code, choice.error().description};
    if (!writer.canAdd(*choice->input)) return ours(4, "writer rejected normalized mic");
    WriterInput* input = writer.add(std::move(choice->input));
    if (!writer.startWriting()) {
      if (auto error = writer.error()) return writerError(*error);
      return ours(5, "");
    }

    CaptureSpecProbe noDevices;
    SilentNotifier notifier(log_);
    Recorder recorder({services_.fs, noDevices, services_.clock, log_, notifier}, path, false, true,
                      std::nullopt);
    recorder.useWriter(std::move(owned), input);
    if (auto started = recorder.start(); !started) {
      return RoundTripError{kErrorDomain, started.error().code, started.error().description};
    }
    // start() anchored the timeline: buffer i lies i × 1024 frames after it.
    const std::int64_t anchor = -recorder.anchoredPTS(0);
    const auto deadline = services_.clock.monotonicNow() + std::chrono::seconds(5);
    for (int i = 0; i < kBuffers; ++i) {
      while (!input->isReadyForMoreMediaData() && writer.status() == WriterStatus::writing &&
             services_.clock.monotonicNow() < deadline) {
        services_.clock.sleepFor(std::chrono::milliseconds(1));
      }
      auto retimed = retime(buffer, anchor + i * kFrames * 1'000'000'000 / 48000);
      if (!retimed) return ours(6, "cannot retime PCM");
      recorder.handleMicBufferOnWriteQueue(std::move(*retimed));
    }
    auto stopped = std::make_shared<platform::ExitLatch>();
    recorder.stop([stopped] { stopped->signal(); });
    if (!stopped->waitUncancellable(services_.clock, 10)) return ours(7, "finalize timed out");
    report_.checkBare("all normalized buffers append", recorder.micSamplesAppended() == kBuffers &&
                                                           recorder.micAppendFailures() == 0);
    report_.checkBare("normalized PCM finalizes", writer.status() == WriterStatus::completed);

    auto file = DecodedAudioFile::open(services_.fs, path);
    if (!file) return RoundTripError{"media", file.error().code, file.error().message};
    report_.checkBare("encoded track is 48 kHz mono",
                      (*file)->sampleRate() == 48000 && (*file)->channels() == 1);
    auto decoded = (*file)->read(kFrames);
    if (!decoded) return RoundTripError{"media", decoded.error().code, decoded.error().message};
    report_.checkBare("encoded track decodes", *decoded != 0);
    return std::nullopt;
  }

  // Removes the scratch folder when this run made it; the reason it could
  // not be removed otherwise.
  std::optional<std::string> cleanUp() {
    if (!made_) return std::nullopt;
    auto removed = removeFixture(services_.fs, scratch_);
    if (removed) return std::nullopt;
    return removed.error().message();
  }

 private:
  static RoundTripError writerError(const WriterError& error) {
    return {error.domain == WriterError::Domain::posix ? "posix" : "media", error.code,
            error.description};
  }

  SelftestServices& services_;
  Report& report_;
  Log& log_;
  std::string scratch_;
  bool made_ = false;
};

}  // namespace

int runSelftestMicFormat(SelftestServices& services) {
  Report report(services.out, "mic-format ");
  const auto spec = requestedSpec();
  const std::optional<StreamFormat> format =
      spec ? std::optional<StreamFormat>(formatOf(*spec)) : std::nullopt;
  if (!formatChecks(report, format)) return report.summary();

  Log log(services.clock, services.err);
  const std::string scratch = platform::joinPath(
      temporaryFolder(services.env), "klovi-selftest-mic-format-" + services.random.uuid());
  RoundTrip trip(services, report, log, scratch);
  const auto error = trip.run(*format);
  if (auto reason = trip.cleanUp()) report.checkBare("scratch cleanup: " + *reason, false);
  if (error) report.checkBare("writer round trip: " + error->full(), false);
  return report.summary();
}

}  // namespace klovi::recorder::selftest
