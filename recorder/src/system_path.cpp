// The system-audio path: the IOProc's per-delivery work, the append to track
// 0, the tap buffer selection and its scratch list, and starting an IOProc.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "recorder.h"
#include "tap_buffers.h"

namespace klovi::recorder {
namespace {

// Logged for counts 1 to 10, then at every multiple of 200.
bool rateLimited(std::int64_t count) { return count < 11 || count % 200 == 0; }

// The buffers `first` to `first + count` of `list`.
std::span<const AudioBuffer> runOf(std::span<const AudioBuffer> list, std::int64_t first,
                                   std::int64_t count) {
  // The range is not checked here; the caller must have made sure that it lies within the list.
  return list.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
}

// Whether the whole list can stand for the tap: its channels add up to the
// tap's. `total` receives the list's channel count.
bool wholeListVerifies(std::span<const AudioBuffer> list, const StreamFormat& format,
                       std::uint64_t& total) {
  // Written before the verdict, because the caller logs the channel total even when the list does
  // not verify.
  total = 0;
  bool allMono = true;
  for (const AudioBuffer& buffer : list) {
    total += buffer.channels;
    allMono = allMono && buffer.channels == 1;
  }
  return tapBufferRunVerifies(total, static_cast<std::int64_t>(list.size()), allMono,
                              format.channelsPerFrame, format.isInterleaved());
}

// The largest magnitude among the first `perBuffer` float samples of each
// buffer of `run` (0 for none).
float peakOf(std::span<const AudioBuffer> run, std::uint32_t perBuffer) {
  float peak = 0;
  for (const AudioBuffer& buffer : run) {
    if (buffer.data == nullptr) continue;
    const auto* samples = static_cast<const float*>(buffer.data);
    // Bytes are divided by 4, the size of a float, so a trailing partial sample is never read.
    const std::uint32_t count = std::min<std::uint32_t>(buffer.bytes / 4, perBuffer);
    for (std::uint32_t s = 0; s < count; ++s) peak = std::max(peak, std::fabs(samples[s]));
  }
  return peak;
}

}  // namespace

IOProc Recorder::makeIOProc() {
  return [this](std::span<const AudioBuffer> buffers, std::int64_t hostNs) {
    handleSystemBuffer(buffers, hostNs);
  };
}

std::expected<std::uint32_t, RecorderError> Recorder::makeAggregate(const std::string& outputUID) {
  // Without a tap the UID passed is empty. The loss callback only queues its work on the device
  // watch queue, with the message copied, so handling does not run inside the callback itself.
  return devices_.createAggregate(tapUID_.value_or(""), outputUID,
                                  [this](std::uint32_t aggID, const platform::AudioError& error) {
                                    deviceWatchQueue_->async([this, aggID, error] {
                                      handleSystemStreamLost(aggID, error.message);
                                    });
                                  });
}

// Runs once per delivery: settle which buffers are the tap's, measure them, copy them into one
// owned buffer and queue that for the writer. Each drop returns early, and most kinds of drop are
// counted so that the log and the user notice can follow.
void Recorder::handleSystemBuffer(std::span<const AudioBuffer> list, std::int64_t hostNs) {
  ++systemIOProcCalls_;
  if (systemInput_ == nullptr) return;
  const auto n = static_cast<std::int64_t>(list.size());
  std::int64_t i = tapBufferIndex_;
  std::int64_t c = tapBufferCount_;
  const std::int64_t p = tapProbedBufferCount_;
  const StreamFormat format = systemFormat_;
  // The stored selection is only good for the list size it was probed against. A fallback below
  // changes the local `i` and `c` for this delivery alone; the stored selection waits for the next
  // topology refresh.
  if (!tapSelectionIsCurrent(i, c, p, n)) {
    std::uint64_t total = 0;
    const bool verifies = wholeListVerifies(list, format, total);
    // Counted even when the whole list is then accepted, so the number tells how often the stored
    // selection was unusable, not how many deliveries were lost.
    const std::int64_t b = ++tapBufferBoundsFailures_;
    if (rateLimited(b)) {
      log(
          fmt::format("tap buffer range {}+{} (probed against {}) unusable against an ABL of {} "
                      "buffers ({} ch total, tap wants {}) — {} (n={})",
                      i, c, p, n, total, format.channelsPerFrame,
                      verifies ? "the whole list verifies as the tap, taking it"
                               : "cannot identify the tap, dropping the callback",
                      b));
    }
    if (!verifies) {
      ++systemDataFailures_;
      // Tested for equality, so a run of failures queues one notice, at its tenth. A delivery that
      // gets through sets the streak back to 0.
      if (++systemDataFailureStreak_ == 10) queueCaptureNotice();
      return;
    }
    i = 0;
    c = n;
  }
  const std::span<const AudioBuffer> run = runOf(list, i, c);
  std::uint64_t bytes = 0;
  for (const AudioBuffer& buffer : run) bytes += buffer.bytes;
  // Never 0, as the frame count below divides by it.
  const std::uint32_t bpf = std::max<std::uint32_t>(format.bytesPerFrame, 1);
  // The frame count comes from the first chosen buffer alone: 4096 bytes at 8 bytes per frame are
  // 512 frames. An empty selection gives 0 and ends at the size check below.
  const std::uint32_t first = c >= 1 ? list[static_cast<std::size_t>(i)].bytes : 0;
  if (format.isFloat() && format.bitsPerChannel == 32 && c >= 1) {
    // Scans all samples of the run, so the running maximum misses no short peak; the periodic log
    // line looks at 1024 samples per buffer at most.
    systemMaxSampleAbs_ =
        std::max(systemMaxSampleAbs_, peakOf(run, std::numeric_limits<std::uint32_t>::max()));
  }
  const std::uint32_t frames = first / bpf;
  // True for calls 1, 201, 401 and so on. Calls dropped earlier are counted too, so a tick that
  // falls on one of them is not logged.
  if (systemIOProcCalls_ % 200 == 1) {
    log(fmt::format("sys tick: bufs={} tapbuf={}{} bytes={} bpf={} frames={} maxSampleAbs={}", n, i,
                    c >= 2 ? fmt::format(" tapbufs={}", c) : "", bytes, bpf, frames,
                    formatNumber(peakOf(run, 1024))));
  }
  // Less than one whole frame is nothing to write; the delivery ends here without counting as a
  // failure.
  if (first < bpf) return;

  // The chosen run is copied into memory the sample buffer owns: through
  // the list itself when it is the whole list, else through the scratch
  // list, which only the topology refresh sizes.
  std::span<const AudioBuffer> attached = list;
  // A partial run needs a list of its own. Passing the full list instead would record buffers that
  // are not the tap's, so a missing or short scratch list drops the delivery.
  if (!(i == 0 && c == n)) {
    if (tapScratchABL_ == nullptr || tapScratchCapacity_ < c) {
      const std::int64_t b = ++tapBufferBoundsFailures_;
      ++systemDataFailures_;
      if (rateLimited(b)) {
        log(
            fmt::format("tap buffer selection {}+{} has no scratch list (capacity {}) — dropping "
                        "the callback rather than passing the whole ABL (n={})",
                        i, c, tapScratchCapacity_, b));
      }
      return;
    }
    // Copies the buffer descriptions, not the samples; the capacity check above guarantees that
    // `c` entries fit.
    std::copy(run.begin(), run.end(), tapScratchABL_.get());
    attached = std::span<const AudioBuffer>(tapScratchABL_.get(), static_cast<std::size_t>(c));
  }
  SampleBuffer buffer;
  // The layout tag and size are 0 because these buffers carry no channel layout.
  buffer.format = FormatDescription{format, 0, 0};
  buffer.frames = frames;
  buffer.ptsNs = hostNs;
  std::size_t total = 0;
  bool attachable = true;
  for (const AudioBuffer& entry : attached) {
    total += entry.bytes;
    attachable = attachable && entry.data != nullptr;
  }
  // Must come before the copy: it guarantees a single entry with data, which makes `total` exactly
  // that entry's byte count.
  if (!attachable || !format.isInterleaved() || attached.size() != 1) {
    // Only one interleaved buffer makes an interleaved sample buffer; the
    // sound server delivers nothing else.
    const std::int64_t d = ++systemDataFailures_;
    ++systemDataFailureStreak_;
    if (rateLimited(d)) {
      log(
          fmt::format("CMSampleBufferSetDataBufferFromAudioBufferList failed: {} sysDataFail={} "
                      "bufs={} tapbuf={}/{} bytes={} frames={}",
                      -1, d, n, i, c, bytes, frames));
    }
    if (systemDataFailureStreak_ == 10) queueCaptureNotice();
    return;
  }
  buffer.data.resize(total);
  // The samples are copied now because the queued append runs after this callback, when the
  // delivered memory may no longer hold them.
  std::memcpy(buffer.data.data(), attached[0].data, total);
  systemDataFailureStreak_ = 0;
  // The buffer is moved into the task, which is mutable so that it can be moved on again without a
  // second copy of the samples.
  writeQueueSystem_->async(
      [this, b = std::move(buffer), hostNs]() mutable { appendSystem(std::move(b), hostNs); });
}

void Recorder::appendSystem(SampleBuffer buffer, std::int64_t ptsNs) {
  // Tested again although the delivery did so already, since the task runs later and the input may
  // be gone by then.
  if (systemInput_ == nullptr) return;
  // A writer that is not ready loses this buffer quietly: it counts neither as appended nor as a
  // failure, and the queue is not held up.
  if (!systemInput_->isReadyForMoreMediaData()) return;
  auto retimed = retime(std::move(buffer), anchoredPTS(ptsNs));
  if (!retimed.has_value()) return;
  if (systemInput_->append(*retimed)) {
    ++systemSamplesAppended_;
    return;
  }
  // Counts all refused appends of the recorder, not a streak; nothing here sets it back after a
  // success.
  const std::int64_t f = ++systemAppendFailures_;
  const auto error = assetWriter_->error();
  // A full disk refuses every buffer from then on: the repeated-failure
  // rule keeps the log (often on that same disk) from growing with it.
  if (rateLimited(f)) {
    log("system append failed: " + (error ? error->description : std::string("?")));
  }
  // Nine refusals pass without a notice; only the tenth raises it.
  if (f == 10) notifyAppendFailureOnce(appendFailureReason(), kDiskFullAdvice);
}

void Recorder::queueCaptureNotice() {
  // Queued on the system write queue, where the append failure notice is raised as well, so both
  // calls run in the same place.
  writeQueueSystem_->async([this] {
    notifyAppendFailureOnce("System audio not captured",
                            "Some system audio may be missing from this recording. Stop and "
                            "restart if you need it.");
  });
}

// Creates the proc and then starts it, and undoes the first step if the second fails. True means
// it is running and its ID is stored. False does not prove that no ID is stored: see the failed
// destroy below.
bool Recorder::startIOProc(std::uint32_t aggID) {
  if (aggID == 0) return false;
  std::uint32_t procID = 0;
  const int created = devices_.createIOProc(aggID, makeIOProc(), &procID);
  // An ID of 0 counts as failure even with a good status, because there would be nothing to start
  // or destroy.
  if (created != AudioDevices::kNoErr || procID == 0) {
    log(fmt::format("startIOProc: AudioDeviceCreateIOProcIDWithBlock failed: {}", created));
    return false;
  }
  const int started = devices_.deviceStart(aggID, procID);
  if (started == AudioDevices::kNoErr) {
    ioProcID_ = procID;
    return true;
  }
  log(fmt::format("startIOProc: AudioDeviceStart failed: {}", started));
  const int destroyed = devices_.destroyIOProc(aggID, procID);
  if (destroyed != AudioDevices::kNoErr) {
    log(
        fmt::format("startIOProc: AudioDeviceDestroyIOProcID also failed: {} — retaining the proc "
                    "ID for teardown",
                    destroyed));
    // The proc still exists, so its ID must survive for teardown to try again, although the start
    // is reported as failed.
    ioProcID_ = procID;
  }
  return false;
}

// Updates the format first and the buffer selection second, since the selection is computed from
// the format's channels and interleaving. It does nothing when system audio is off or no tap
// exists.
void Recorder::refreshTapTopology(const std::string& reason,
                                  const std::optional<StreamFormat>& known, bool countsAsChange,
                                  std::optional<std::uint32_t> aggregate,
                                  std::optional<std::string> outputUID) {
  if (!includeSystem_ || tapID_ == 0) return;
  const StreamFormat old = systemFormat_;
  std::string detail;
  // A format the caller already has is used as it is, which saves asking the device; it still has
  // to pass the usability check.
  std::expected<StreamFormat, RecorderError> read =
      known.has_value() ? std::expected<StreamFormat, RecorderError>(*known)
                        : devices_.tapStreamFormat(tapID_);
  if (!read) {
    detail = fmt::format("read-failed={} keeping sr={} ch={}", read.error().description,
                         formatNumber(old.sampleRate), old.channelsPerFrame);
  } else if (isUsableTapFormat(*read)) {
    // Compared before the assignment. The change counter moves only if the caller lets it, so an
    // expected refresh can adopt a new format without being counted.
    const bool changed = !asbdEquivalent(old, *read);
    systemFormat_ = *read;
    if (changed && countsAsChange) ++systemFormatChanges_;
    detail = fmt::format("sr={}→{} ch={} bpf={} changed={}", formatNumber(old.sampleRate),
                         formatNumber(read->sampleRate), read->channelsPerFrame,
                         read->bytesPerFrame, formatBool(changed));
  } else {
    detail = fmt::format("rejected-invalid sr={} ch={} bpf={} keeping sr={} ch={}",
                         formatNumber(read->sampleRate), read->channelsPerFrame,
                         read->bytesPerFrame, formatNumber(old.sampleRate), old.channelsPerFrame);
  }
  // Runs even when the old format was kept, because the aggregate's buffers may have changed all
  // the same. Without arguments the current aggregate and output are used.
  const std::string summary =
      refreshTapBufferRange(aggregate.value_or(aggID_), outputUID ? outputUID : currentOutputUID_);
  log("sys topology: reason=" + reason + " " + detail + " " + summary);
}

std::string Recorder::refreshTapBufferRange(std::uint32_t aggregate,
                                            const std::optional<std::string>& outputUID) {
  const std::uint32_t ch = systemFormat_.channelsPerFrame;
  (void)ensureTapScratch(ch, 1);
  auto counts = devices_.inputStreamChannelCounts(aggregate);
  if (!counts) {
    tapBufferIndex_ = 0;
    tapBufferCount_ = 0;
    // No delivered list has -1 buffers, so a selection from before the failed probe cannot pass as
    // current.
    tapProbedBufferCount_ = -1;
    return "aggBufs=err subBufs=? tapBuf=0 tapBufCount=0 select=undetermined probe-error=" +
           counts.error().description;
  }
  std::optional<std::int64_t> sub;
  // The output's own input streams are optional knowledge. If any lookup fails, `sub` stays empty,
  // the range is still computed and the log shows "?".
  if (outputUID.has_value()) {
    auto device = devices_.deviceID(*outputUID);
    if (device) {
      auto own = devices_.inputStreamChannelCounts(*device);
      if (own) sub = static_cast<std::int64_t>(own->size());
    }
  }
  TapBufferRange range = tapBufferRange(*counts, sub, ch, systemFormat_.isInterleaved());
  // The callback never allocates the scratch list, so a selection that it could not hold is
  // replaced by an empty one here.
  if (range.count >= 1 && !ensureTapScratch(ch, range.count)) {
    range = {0, 0, TapBufferSelect::scratchCap};
  }
  tapBufferIndex_ = range.index;
  tapBufferCount_ = range.count;
  // The size the selection was made against, which the callback compares with the size of each
  // delivered list.
  tapProbedBufferCount_ = static_cast<std::int64_t>(counts->size());
  std::string channels;
  for (std::size_t k = 0; k < counts->size(); ++k) {
    channels += (k > 0 ? "," : "") + std::to_string((*counts)[k]);
  }
  return fmt::format("aggBufs={} aggCh=[{}] subBufs={} tapBuf={} tapBufCount={} select={}",
                     counts->size(), channels, sub ? std::to_string(*sub) : "?", range.index,
                     range.count, textOf(range.select));
}

// Grows the scratch list when needed and never shrinks it. False means only that the request is
// above the cap; the existing list is then left untouched.
bool Recorder::ensureTapScratch(std::uint32_t channels, std::int64_t minimumBuffers) {
  if (minimumBuffers > kMaxTapScratchBuffers) {
    log(
        fmt::format("tap scratch: a {}-buffer selection exceeds the {}-buffer cap — storing no "
                    "selection; the callback takes the whole list only if it verifies as the tap, "
                    "else drops",
                    minimumBuffers, kMaxTapScratchBuffers));
    return false;
  }
  // Sized by the channel count as well, so a later selection of one buffer per channel needs no
  // new list: 6 channels with a minimum of 1 give 6 entries, unless the cap is lower. Mono still
  // gets 2.
  const std::int64_t wanted = std::min<std::int64_t>(
      std::max<std::int64_t>({minimumBuffers, static_cast<std::int64_t>(channels), 2}),
      kMaxTapScratchBuffers);
  if (tapScratchABL_ != nullptr && tapScratchCapacity_ >= wanted) return true;
  // The old entries are not carried over, as each use writes the entries it needs first.
  tapScratchABL_ = std::make_unique<AudioBuffer[]>(static_cast<std::size_t>(wanted));
  tapScratchCapacity_ = wanted;
  log(fmt::format("tap scratch: {} buffers", wanted));
  return true;
}

}  // namespace klovi::recorder
