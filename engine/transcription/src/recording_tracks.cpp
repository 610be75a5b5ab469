/*
 * Opens a recording through FFmpeg, lists its audio tracks and decodes a chosen one to mono float
 * samples. TrackSource only keeps the track list; each TrackReader opens the file again with its
 * own demuxer and TrackDecoder, so readers share no decoding position. In the decoder, packets
 * become frames, frames go through the resampler, and samples land in the caller's buffer or, past
 * its limit, in a carry buffer for the next call. AudioTracks::load and trackStartOffsets build on
 * this and take the first two audio tracks by position.
 */
#include "klovi/transcription/recording_tracks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "klovi/transcription/media_input.h"
#include "klovi/transcription/media_library.h"

namespace klovi::engine {
namespace {

// Upper bound on what samples() reserves from the duration a file claims, so that a wrong header
// cannot demand a huge allocation. At 16 kHz it comes to 57,600,000 samples; a longer track still
// decodes in full and the buffer just grows.
constexpr double kMaxReserveSeconds = 3600;

using internal::MediaLibrary;

// The FFmpeg functions are reached through a table, so each deleter carries a pointer to it. The
// free functions take the address of a pointer and null it; here that is the parameter's own copy,
// which does no harm.
struct CodecCloser {
  const MediaLibrary* av;
  void operator()(AVCodecContext* ctx) const { av->avcodec_free_context(&ctx); }
};
struct SwrCloser {
  const MediaLibrary* av;
  void operator()(SwrContext* ctx) const { av->swr_free(&ctx); }
};
struct PacketCloser {
  const MediaLibrary* av;
  void operator()(AVPacket* p) const { av->av_packet_free(&p); }
};
struct FrameCloser {
  const MediaLibrary* av;
  void operator()(AVFrame* f) const { av->av_frame_free(&f); }
};
using internal::mediaErrorText;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

std::unique_ptr<internal::MediaInput> openInput(platform::FileSystem& fs, const std::string& path) {
  return internal::MediaInput::open(fs, path, {});
}

// Converts a count of time base units to seconds: 48000 units of 1/16000 s give 3.0. An unset
// timestamp, a zero denominator or a result that is not finite gives nullopt, so callers can tell
// unknown from 0.
std::optional<double> seconds(int64_t value, AVRational timeBase) {
  if (value == AV_NOPTS_VALUE || timeBase.den == 0) return std::nullopt;
  const double s = static_cast<double>(value) * av_q2d(timeBase);
  if (!std::isfinite(s)) return std::nullopt;
  return s;
}

// A position in the result is the track number used by the rest of the code, and it differs from
// streamIndex once other streams come first: with video at 0 and audio at 1 and 2, track 0 has
// streamIndex 1.
std::vector<AudioTrackInfo> listAudioTracks(const AVFormatContext& ctx) {
  std::vector<AudioTrackInfo> tracks;
  for (unsigned i = 0; i < ctx.nb_streams; ++i) {
    const AVStream* st = ctx.streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AudioTrackInfo info;
    info.streamIndex = static_cast<int>(i);
    info.trackId = st->id;
    info.start = seconds(st->start_time, st->time_base);
    info.duration = seconds(st->duration, st->time_base);
    tracks.push_back(info);
  }
  return tracks;
}

// Decodes one stream step by step, handing its samples, resampled to 16 kHz
// mono float, to the buffer of the current call.
class TrackDecoder {
 public:
  // Borrows the function table and the format context from the input, which must therefore outlive
  // the decoder. The owning pointers start null but already hold their closers, so a later reset
  // is enough to hand them an object.
  TrackDecoder(const internal::MediaInput& input, int streamIndex, int32_t trackId)
      : av_(input.library()),
        format_(input.format()),
        streamIndex_(streamIndex),
        trackId_(trackId),
        codec_(nullptr, {&av_}),
        packet_(nullptr, {&av_}),
        frame_(nullptr, {&av_}),
        swr_(nullptr, {&av_}) {}

  // Must succeed once before decodeInto, which uses the codec, packet and frame made here without
  // checking them.
  [[nodiscard]] std::expected<void, EngineError> open() {
    AVStream* st = format_->streams[streamIndex_];
    const AVCodec* codec = av_.avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr) return fail("no decoder for the track's codec");
    codec_.reset(av_.avcodec_alloc_context3(codec));
    if (!codec_) return fail("out of memory");
    if (av_.avcodec_parameters_to_context(codec_.get(), st->codecpar) < 0) {
      return fail("unusable codec parameters");
    }
    // Packet timestamps count in the stream's time base, and the codec context does not learn it
    // from the codec parameters.
    codec_->pkt_timebase = st->time_base;
    if (int rc = av_.avcodec_open2(codec_.get(), codec, nullptr); rc < 0)
      return fail(mediaErrorText(rc));
    // Lets the demuxer skip the other streams' data. It is a request and not a promise, so step()
    // still checks every packet's stream index.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      format_->streams[i]->discard =
          static_cast<int>(i) == streamIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    packet_.reset(av_.av_packet_alloc());
    frame_.reset(av_.av_frame_alloc());
    if (!packet_ || !frame_) return fail("out of memory");
    return {};
  }

  // Appends samples to `out` until it holds `limit` of them or the track
  // ends. Samples decoded beyond the limit wait in carry_ for the next call,
  // so `out` never grows past `limit` and a buffer reserved for a window is
  // never reallocated.
  [[nodiscard]] std::expected<void, EngineError> decodeInto(Samples& out, std::size_t limit) {
    // Kept only so that resample(), several calls down, can reach the caller's buffer. The pointer
    // has meaning during this call alone; the next call sets it anew.
    out_ = &out;
    limit_ = limit;
    // The comparison keeps the unsigned subtraction from wrapping when the buffer is already past
    // the limit. With 100 samples in out, a limit of 1000 and 1200 carried, 900 move over, 300
    // stay and nothing is decoded.
    const std::size_t fromCarry =
        std::min(carry_.size(), limit > out.size() ? limit - out.size() : 0);
    out.insert(out.end(), carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(fromCarry));
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(fromCarry));
    // A step may add nothing, as when the packet belongs to another stream or the decoder wants
    // more input, so progress is judged by the buffer's size and not by the number of steps.
    while (!done_ && out.size() < limit) {
      if (auto stepped = step(); !stepped) {
        done_ = true;  // a failed decoder never resumes
        carry_.clear();
        return stepped;
      }
    }
    return {};
  }

  // True once the file is read and every sample handed out.
  bool atEnd() const { return done_ && carry_.empty(); }

 private:
  // Reads one packet of the file and decodes it when it is this track's;
  // at the end of the file, drains the decoder and the resampler.
  [[nodiscard]] std::expected<void, EngineError> step() {
    int rc = av_.av_read_frame(format_, packet_.get());
    if (rc == AVERROR_EOF) {
      // Set before draining, since no packet is left to read. The drained samples may overflow
      // into carry_, which is why atEnd() tests both.
      done_ = true;
      return finish();
    }
    if (rc < 0) return fail(mediaErrorText(rc));
    if (packet_->stream_index != streamIndex_) {
      av_.av_packet_unref(packet_.get());
      return {};
    }
    // Counted only for this track, for finish() to compare with the number in the index.
    ++packets_;
    rc = av_.avcodec_send_packet(codec_.get(), packet_.get());
    // Released before rc is looked at, so the failing path does not keep the packet's data.
    av_.av_packet_unref(packet_.get());
    if (rc < 0) return fail(mediaErrorText(rc));
    return drainFrames();
  }

  [[nodiscard]] std::expected<void, EngineError> finish() {
    // An MPEG-4 file's index lists every packet; fewer packets than it
    // promised means the file was cut short (a writer that died, a partial
    // copy). Other containers count nb_frames in other units, if at all.
    const AVStream* st = format_->streams[streamIndex_];
    // FFmpeg names this demuxer with a comma-separated list of formats, so mp4 is looked for
    // inside the name and not compared with the whole of it.
    const bool indexed =
        std::string_view(format_->iformat->name).find("mp4") != std::string_view::npos;
    if (indexed && st->nb_frames > 0 && packets_ < st->nb_frames) {
      return fail("the track's data ends before its index does");
    }
    // A null packet tells the decoder that no input follows and makes it give up the frames it
    // held back. AVERROR_EOF means it has already been told.
    if (int rc = av_.avcodec_send_packet(codec_.get(), nullptr); rc < 0 && rc != AVERROR_EOF) {
      return fail(mediaErrorText(rc));
    }
    // The decoder is emptied first because its last frames still pass through the resampler;
    // flushing earlier would cut the end of the track.
    if (auto drained = drainFrames(); !drained) return drained;
    return flushResampler();
  }

  std::unexpected<EngineError> fail(std::string detail) const {
    return std::unexpected(EngineError::trackReadFailed(trackId_, std::move(detail)));
  }

  // Hands every frame the decoder has ready to convert(). EAGAIN (it needs another packet) and
  // AVERROR_EOF (fully drained) are the ordinary ways out, not errors.
  [[nodiscard]] std::expected<void, EngineError> drainFrames() {
    while (true) {
      int rc = av_.avcodec_receive_frame(codec_.get(), frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(mediaErrorText(rc));
      auto converted = convert(frame_.get());
      // The frame is reused for the next round, so its buffers are released whether or not the
      // conversion worked.
      av_.av_frame_unref(frame_.get());
      if (!converted) return converted;
    }
  }

  // Compares the frame with the input that swr_ was configured for. A difference in rate, sample
  // format or channel layout makes convert() build a new resampler.
  bool sameInput(const AVFrame* f) const {
    return f->sample_rate == inRate_ && f->format == inFormat_ &&
           av_.av_channel_layout_compare(&f->ch_layout, &inLayout_) == 0;
  }

  // Builds the resampler from the first frame itself and not from the stream header. On a change
  // midway, the old one is flushed before its replacement is made, so its delayed samples come out
  // ahead of the new format's.
  [[nodiscard]] std::expected<void, EngineError> setUpResampler(const AVFrame* f) {
    if (swr_) {
      // The stream changed its format midway: finish the old one first.
      if (auto flushed = flushResampler(); !flushed) return flushed;
      av_.av_channel_layout_uninit(&inLayout_);
    }
    if (av_.av_channel_layout_copy(&inLayout_, &f->ch_layout) < 0) return fail("out of memory");
    inRate_ = f->sample_rate;
    inFormat_ = f->format;
    const int channels = std::max(1, f->ch_layout.nb_channels);
    if (f->ch_layout.nb_channels <= 0) av_.av_channel_layout_default(&inLayout_, 1);

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    if (av_.swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, kSpeechSampleRate, &inLayout_,
                                static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr) < 0) {
      return fail("cannot set up the resampler");
    }
    // Takes ownership of the new context and frees the one it replaces.
    swr_.reset(raw);
    // Every channel weighs the same in the mix-down.
    std::vector<double> matrix(static_cast<size_t>(channels), 1.0 / channels);
    // Has to come between allocation and swr_init, which would otherwise work out its own mix. For
    // stereo the weights are 0.5 and 0.5, so samples of 0.8 and 0.2 become 0.5. The last argument
    // is the row stride; mono output has one row.
    if (av_.swr_set_matrix(swr_.get(), matrix.data(), channels) < 0) {
      return fail("cannot set the mix-down");
    }
    if (int rc = av_.swr_init(swr_.get()); rc < 0) return fail(mediaErrorText(rc));
    return {};
  }

  [[nodiscard]] std::expected<void, EngineError> convert(const AVFrame* f) {
    if (f->nb_samples <= 0) return {};
    if (!swr_ || !sameInput(f)) {
      if (auto ready = setUpResampler(f); !ready) return ready;
    }
    // extended_data has a pointer for every plane, also for planar audio with more channels than
    // the frame's fixed data array can hold.
    return resample(const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  }

  // Converts one block and splits it between the caller's buffer and carry_. A null input with
  // count 0 asks for the samples the resampler still holds.
  [[nodiscard]] std::expected<void, EngineError> resample(const uint8_t** in, int inCount) {
    // An upper bound on the output, which counts samples delayed from earlier input; swr_convert
    // may return fewer, so only the first `got` entries of scratch_ are used.
    const int room = av_.swr_get_out_samples(swr_.get(), inCount);
    if (room < 0) return fail("resampler failure");
    if (room == 0) return {};
    scratch_.resize(static_cast<size_t>(room));
    auto* dest = reinterpret_cast<uint8_t*>(scratch_.data());
    const int got = av_.swr_convert(swr_.get(), &dest, room, in, inCount);
    if (got < 0) return fail(mediaErrorText(got));
    lastConverted_ = got;
    Samples& out = *out_;
    const auto count = static_cast<size_t>(got);
    // With 900 samples in the buffer, a limit of 1000 and 256 converted, 100 go to the buffer and
    // 156 to carry_. Samples are appended on both sides, so their order holds across calls.
    const size_t toOut = std::min(count, limit_ > out.size() ? limit_ - out.size() : size_t{0});
    out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(toOut));
    carry_.insert(carry_.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(toOut),
                  scratch_.begin() + static_cast<std::ptrdiff_t>(count));
    return {};
  }

  // Repeats until a round yields nothing, as the tail may come out in several pieces.
  [[nodiscard]] std::expected<void, EngineError> flushResampler() {
    if (!swr_) return {};
    while (true) {
      // resample() can return early without setting the count, so an old value left here would
      // keep the loop running.
      lastConverted_ = 0;
      auto flushed = resample(nullptr, 0);
      if (!flushed) return flushed;
      if (lastConverted_ == 0) return {};
    }
  }

 public:
  // A channel layout can own memory and has no closer of its own, unlike the pointers.
  // Uninitialising a layout that was never filled is allowed.
  ~TrackDecoder() { av_.av_channel_layout_uninit(&inLayout_); }

 private:
  const MediaLibrary& av_;
  // Owned by the MediaInput, so nothing here frees it.
  AVFormatContext* format_;
  int streamIndex_;
  int32_t trackId_;
  Samples* out_ = nullptr;  // the buffer of the current decodeInto call
  std::size_t limit_ = 0;   // and the size it must not pass
  Samples carry_;           // decoded beyond the last call's limit
  Samples scratch_;         // one conversion's output
  int lastConverted_ = 0;
  CodecPtr codec_;
  PacketPtr packet_;
  FramePtr frame_;
  int64_t packets_ = 0;
  bool done_ = false;
  SwrPtr swr_;
  // This and the two fields below describe the input swr_ was built for; setUpResampler changes
  // them together with it.
  AVChannelLayout inLayout_{};
  int inRate_ = 0;
  int inFormat_ = -1;
};

}  // namespace

std::expected<TrackSource, EngineError> TrackSource::open(platform::FileSystem& fs,
                                                          const std::string& path) {
  // Checked first so that a missing FFmpeg library is reported as such and not as a file without
  // audio.
  if (auto av = internal::mediaLibrary(); !av) return std::unexpected(av.error());
  std::unique_ptr<internal::MediaInput> input = openInput(fs, path);
  if (!input) return std::unexpected(EngineError::noAudioTracks(path));
  std::vector<AudioTrackInfo> tracks = listAudioTracks(*input->format());
  if (tracks.empty()) return std::unexpected(EngineError::noAudioTracks(path));
  // The input opened for listing is closed on return; the source keeps what is needed to open the
  // file again.
  return TrackSource(fs, path, std::move(tracks));
}

// Lives on the heap behind one pointer, so moving a TrackReader does not move the input or the
// decoder that points into it.
struct TrackReader::State {
  std::unique_ptr<internal::MediaInput> input;
  std::unique_ptr<TrackDecoder> decoder;  // reads through `input`: destroyed first
};

TrackReader::TrackReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the class because destroying a unique_ptr needs the complete State,
// defined just above.
TrackReader::TrackReader(TrackReader&&) noexcept = default;
TrackReader& TrackReader::operator=(TrackReader&&) noexcept = default;
TrackReader::~TrackReader() = default;

std::expected<TrackReader, EngineError> TrackReader::open(const TrackSource& source,
                                                          std::size_t track) {
  const std::vector<AudioTrackInfo>& tracks = source.audioTracks();
  if (track >= tracks.size()) {
    return std::unexpected(EngineError::invalidTrackIndex(
        static_cast<std::int64_t>(track), static_cast<std::int64_t>(tracks.size())));
  }
  const AudioTrackInfo& info = tracks[track];
  if (auto av = internal::mediaLibrary(); !av) return std::unexpected(av.error());
  auto state = std::make_unique<State>();
  state->input = openInput(source.fileSystem(), source.path());
  // The file is opened anew and may have changed since it was listed, so the stream index is
  // tested against the current stream count.
  if (!state->input || info.streamIndex >= static_cast<int>(state->input->format()->nb_streams)) {
    return std::unexpected(
        EngineError::readerFailed("cannot open " + source.path() + " for reading"));
  }
  state->decoder = std::make_unique<TrackDecoder>(*state->input, info.streamIndex, info.trackId);
  if (auto opened = state->decoder->open(); !opened) return std::unexpected(opened.error());
  return TrackReader(std::move(state));
}

std::expected<std::size_t, EngineError> TrackReader::read(std::size_t count, Samples& out) {
  const std::size_t before = out.size();
  // Caps the sum at the largest size, so a huge count means "everything that is left" and does not
  // wrap to a small limit.
  const std::size_t limit = count > std::numeric_limits<std::size_t>::max() - before
                                ? std::numeric_limits<std::size_t>::max()
                                : before + count;
  if (auto decoded = state_->decoder->decodeInto(out, limit); !decoded) {
    // On failure the buffer goes back to its earlier length, and the caller does not see half a
    // read.
    out.resize(before);
    return std::unexpected(decoded.error());
  }
  return out.size() - before;
}

bool TrackReader::atEnd() const { return state_->decoder->atEnd(); }

std::expected<Samples, EngineError> TrackSource::samples(std::size_t track) const {
  auto reader = TrackReader::open(*this, track);
  if (!reader) return std::unexpected(reader.error());
  Samples samples;
  // The index is in range here, since TrackReader::open refuses any other.
  const std::optional<double>& duration = tracks_[track].duration;
  if (duration && *duration > 0) {
    samples.reserve(static_cast<size_t>(
        std::ceil(std::min(*duration, kMaxReserveSeconds) * kSpeechSampleRate)));
  }
  auto read = reader->read(std::numeric_limits<std::size_t>::max(), samples);
  if (!read) return std::unexpected(read.error());
  return samples;
}

std::vector<double> TrackSource::trackDurations() const {
  std::vector<double> durations;
  durations.reserve(tracks_.size());
  // An unknown duration becomes 0, so the result has one entry per track and keeps their order.
  for (const AudioTrackInfo& t : tracks_) durations.push_back(t.duration.value_or(0));
  return durations;
}

// Takes the first audio track as system and, for a multi-track recording, the second as mic. The
// first one exists because TrackSource::open fails on a file without audio. Any failure discards
// the whole result.
std::expected<AudioTracks, EngineError> AudioTracks::load(platform::FileSystem& fs,
                                                          const std::string& path) {
  auto source = TrackSource::open(fs, path);
  if (!source) return std::unexpected(source.error());
  AudioTracks tracks;
  auto system = source->samples(0);
  if (!system) return std::unexpected(system.error());
  tracks.system = std::move(*system);
  tracks.isMultiTrack = source->isMultiTrack();
  if (tracks.isMultiTrack) {
    auto mic = source->samples(1);
    if (!mic) return std::unexpected(mic.error());
    tracks.mic = std::move(*mic);
  }
  return tracks;
}

std::expected<std::pair<double, double>, EngineError> trackStartOffsets(platform::FileSystem& fs,
                                                                        const std::string& path) {
  auto source = TrackSource::open(fs, path);
  if (!source) return std::unexpected(source.error());
  // A second track that does not exist, an unknown start and a negative start all count as 0.0.
  auto offset = [&](size_t i) {
    if (i >= source->audioTracks().size()) return 0.0;
    const std::optional<double> start = source->audioTracks()[i].start;
    return start && *start > 0 ? *start : 0.0;
  };
  return std::pair<double, double>{offset(0), offset(1)};
}

}  // namespace klovi::engine
