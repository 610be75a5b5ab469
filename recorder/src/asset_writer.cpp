#include "asset_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

namespace klovi::recorder {
namespace {

constexpr int kIoBufferBytes = 1 << 16;
constexpr double kFirstFragmentSeconds = 1.0;
constexpr double kFragmentSeconds = 5.0;
// How far behind the longest track a track may be and still hold a cut
// back: a source that delivers nothing (a microphone given up, an output
// being rebuilt) must not keep every other track's audio out of the file.
// A sound server's first delivery comes up to its latency (about two
// seconds) after capture starts, well within it.
constexpr double kMaxLagSeconds = kFragmentSeconds;

std::string mediaMessage(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

AVSampleFormat interleavedFormatOf(const StreamFormat& format) {
  if (format.formatID != kFormatLinearPCM || !format.isInterleaved()) return AV_SAMPLE_FMT_NONE;
  if (format.isFloat() && format.bitsPerChannel == 32) return AV_SAMPLE_FMT_FLT;
  if (!format.isFloat() && format.bitsPerChannel == 16) return AV_SAMPLE_FMT_S16;
  if (!format.isFloat() && format.bitsPerChannel == 32) return AV_SAMPLE_FMT_S32;
  return AV_SAMPLE_FMT_NONE;
}

AVCodecContext* openEncoder(const AacSettings& settings) {
  if (settings.formatID != kFormatMPEG4AAC || settings.channels < 1 || settings.channels > 8 ||
      !(settings.sampleRate >= 1) || settings.sampleRate > 1e6) {
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return nullptr;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = static_cast<int>(settings.sampleRate);
  av_channel_layout_default(&ctx->ch_layout, static_cast<int>(settings.channels));
  ctx->bit_rate = settings.bitRate;
  ctx->time_base = AVRational{1, ctx->sample_rate};
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The fast coder: the default one searches much harder for a few percent
  // fewer bits, and a recorder runs for hours beside the user's call.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_coder", "fast", 0);
  // Noise substitution, intensity stereo and temporal noise shaping cost
  // more than a third of the encoder's time for little gain on speech; the
  // mid/side search, which codes each band both ways, costs about as much
  // again as the rest of a stereo encode, and 64 kbit/s per channel is
  // ample for a call without it.
  av_dict_set(&options, "aac_pns", "0", 0);
  av_dict_set(&options, "aac_is", "0", 0);
  av_dict_set(&options, "aac_tns", "0", 0);
  av_dict_set(&options, "aac_ms", "0", 0);
  const bool opened = static_cast<double>(ctx->sample_rate) == settings.sampleRate &&
                      avcodec_open2(ctx, codec, &options) >= 0;
  av_dict_free(&options);
  if (!opened) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

std::string WriterError::full() const {
  return std::string(domain == Domain::posix ? "posix" : "media") + " " + std::to_string(code) +
         ": " + description;
}

std::string appendFailureReason(const std::optional<WriterError>& error) {
  if (!error.has_value()) return "Audio write failed";
  if (error->domain == WriterError::Domain::posix && error->code == ENOSPC) return "Disk full";
  return "Audio write failed (" + error->description + ")";
}

// One track's encoder, its converter from the captured PCM, and the frames
// waiting for a whole AAC frame.
struct WriterInput::Codec {
  ~Codec() {
    avcodec_free_context(&enc);
    swr_free(&swr);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  AVCodecContext* enc = nullptr;
  SwrContext* swr = nullptr;
  std::optional<StreamFormat> swrSource;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::int64_t placed = 0;   // frames on the track's timeline so far
  std::int64_t encoded = 0;  // the next frame's presentation time
  std::vector<std::vector<float>> planes;
};

// The muxer and the file it writes; every call under AssetWriter::mu_.
struct AssetWriter::Muxer {
  ~Muxer() {
    if (fmt != nullptr) {
      if (fmt->pb != nullptr) {
        av_freep(&fmt->pb->buffer);
        avio_context_free(&fmt->pb);
      }
      avformat_free_context(fmt);
    }
  }

  static int write(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Muxer*>(opaque);
    auto ok = self->file->write(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
    if (!ok) {
      self->ioError = ok.error();
      return AVERROR(ok.error().code() != 0 ? ok.error().code() : EIO);
    }
    return size;
  }

  // How far every track still open is written, in seconds: their shortest
  // end, a track lagging the longest by more than kMaxLagSeconds counted as
  // lagging by that much. Cuts are taken there, so that a fragment holds
  // every track up to its cut. The longest track alone is no measure: a
  // track's first audio lands at once (silence from zero up to its first
  // delivery, a second or two in), past the first cut before the other
  // track's first delivery is written, which would then wait in the muxer
  // for the next cut, five seconds on.
  double reachedSeconds() const {
    const double longest = *std::max_element(trackEnds.begin(), trackEnds.end());
    double reached = longest;
    for (std::size_t i = 0; i < trackEnds.size(); ++i) {
      if (trackOpen[i]) {
        reached = std::min(reached, std::max(trackEnds[i], longest - kMaxLagSeconds));
      }
    }
    return reached;
  }

  std::unique_ptr<platform::File> file;
  AVFormatContext* fmt = nullptr;
  std::optional<platform::Error> ioError;
  std::vector<double> trackEnds;  // each track's written end, seconds
  std::vector<bool> trackOpen;    // not yet finished
  double nextCut = kFirstFragmentSeconds;
};

WriterInput::WriterInput(AssetWriter& writer, AacSettings settings, std::unique_ptr<Codec> codec)
    : writer_(writer), settings_(settings), codec_(std::move(codec)) {}

WriterInput::~WriterInput() = default;

bool WriterInput::isReadyForMoreMediaData() const {
  // A failed writer still takes appends, to refuse them: its callers count
  // refusals and tell the user of a full disk while recording, not at the
  // end of an hour that was never saved.
  const WriterStatus status = writer_.status();
  return !finished_ && (status == WriterStatus::writing || status == WriterStatus::failed);
}

bool WriterInput::append(const SampleBuffer& buffer) {
  if (finished_ || writer_.status() != WriterStatus::writing || !buffer.format.has_value() ||
      !buffer.ptsNs.has_value()) {
    return false;
  }
  Codec& c = *codec_;
  const StreamFormat& source = buffer.format->format;
  const AVSampleFormat sourceFormat = interleavedFormatOf(source);
  if (sourceFormat == AV_SAMPLE_FMT_NONE || source.bytesPerFrame == 0 ||
      !(source.sampleRate >= 1)) {
    return false;
  }
  if (!c.swrSource.has_value() || !asbdEquivalent(*c.swrSource, source)) {
    swr_free(&c.swr);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, static_cast<int>(source.channelsPerFrame));
    const int rc = swr_alloc_set_opts2(&c.swr, &c.enc->ch_layout, AV_SAMPLE_FMT_FLTP,
                                       c.enc->sample_rate, &inLayout, sourceFormat,
                                       static_cast<int>(source.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    // A mono source on a stereo track (an output that turned mono while
    // recording) is heard on both channels at the level it played, not at
    // the -3 dB of the library's centre-channel upmix.
    int matrixed = 0;
    if (rc >= 0 && source.channelsPerFrame == 1 && c.enc->ch_layout.nb_channels == 2) {
      const double bothAtUnity[] = {1.0, 1.0};
      matrixed = swr_set_matrix(c.swr, bothAtUnity, 1);
    }
    if (rc < 0 || matrixed < 0 || swr_init(c.swr) < 0) {
      swr_free(&c.swr);
      c.swrSource.reset();
      return false;
    }
    c.swrSource = source;
  }
  const auto frames = static_cast<int>(std::min<std::int64_t>(
      buffer.frames, static_cast<std::int64_t>(buffer.data.size()) / source.bytesPerFrame));
  const int channels = c.enc->ch_layout.nb_channels;
  const int room = swr_get_out_samples(c.swr, frames);
  if (room < 0) return false;
  c.planes.resize(static_cast<std::size_t>(channels));
  std::vector<std::uint8_t*> out(static_cast<std::size_t>(channels));
  for (int ch = 0; ch < channels; ++ch) {
    c.planes[ch].resize(static_cast<std::size_t>(room) + 1);
    out[ch] = reinterpret_cast<std::uint8_t*>(c.planes[ch].data());
  }
  const std::uint8_t* in[] = {buffer.data.data()};
  const int got = swr_convert(c.swr, out.data(), room, in, frames);
  if (got < 0) return false;

  // Lay the frames on the timeline: silence before a late buffer, the
  // overlap of an early one dropped, jitter under 20 ms ignored.
  const int rate = c.enc->sample_rate;
  const auto start =
      static_cast<std::int64_t>(std::llround(static_cast<double>(*buffer.ptsNs) * rate / 1e9));
  const std::int64_t tolerance = rate / 50;
  if (start > c.placed + tolerance && !placeSilence(start - c.placed)) return false;
  std::int64_t skip = 0;
  if (start < c.placed - tolerance) skip = std::min<std::int64_t>(got, c.placed - start);
  if (got > skip) {
    std::vector<void*> planes(static_cast<std::size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) planes[ch] = c.planes[ch].data() + skip;
    const int n = static_cast<int>(got - skip);
    if (av_audio_fifo_write(c.fifo, planes.data(), n) < n) return false;
    c.placed += n;
  }
  return encodePending(false);
}

bool WriterInput::encodePending(bool flush) {
  Codec& c = *codec_;
  const int frameSize = c.enc->frame_size > 0 ? c.enc->frame_size : 1024;
  auto drain = [&]() {
    for (;;) {
      const int rc = avcodec_receive_packet(c.enc, c.packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      const double end = static_cast<double>(c.packet->pts + c.packet->duration) /
                         static_cast<double>(c.enc->sample_rate);
      if (!writer_.writePacket(streamIndex_, c.packet, end)) return false;
    }
  };
  while (av_audio_fifo_size(c.fifo) >= frameSize || (flush && av_audio_fifo_size(c.fifo) > 0)) {
    const int n = std::min(frameSize, av_audio_fifo_size(c.fifo));
    av_frame_unref(c.frame);
    c.frame->nb_samples = n;
    c.frame->format = AV_SAMPLE_FMT_FLTP;
    c.frame->sample_rate = c.enc->sample_rate;
    if (av_channel_layout_copy(&c.frame->ch_layout, &c.enc->ch_layout) < 0 ||
        av_frame_get_buffer(c.frame, 0) < 0) {
      return false;
    }
    if (av_audio_fifo_read(c.fifo, reinterpret_cast<void**>(c.frame->data), n) < n) return false;
    c.frame->pts = c.encoded;
    c.encoded += n;
    if (avcodec_send_frame(c.enc, c.frame) < 0 || !drain()) return false;
  }
  if (flush) {
    avcodec_send_frame(c.enc, nullptr);
    return drain();
  }
  return true;
}

bool WriterInput::placeSilence(std::int64_t frames) {
  Codec& c = *codec_;
  std::vector<float> zeros(4096, 0.0f);
  std::vector<void*> silence(static_cast<std::size_t>(c.enc->ch_layout.nb_channels), zeros.data());
  while (frames > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(frames, 4096));
    if (av_audio_fifo_write(c.fifo, silence.data(), n) < n) return false;
    frames -= n;
    c.placed += n;
    if (!encodePending(false)) return false;
  }
  return true;
}

void WriterInput::markAsFinished(std::optional<std::int64_t> endNs) {
  if (finished_) return;
  if (writer_.status() == WriterStatus::writing) {
    // A failure here has already failed the writer, which finishWriting
    // reports.
    if (endNs.has_value()) {
      const auto end = static_cast<std::int64_t>(
          std::llround(static_cast<double>(*endNs) * codec_->enc->sample_rate / 1e9));
      if (end > codec_->placed) (void)placeSilence(end - codec_->placed);
    }
    (void)encodePending(true);
  }
  finished_ = true;
  writer_.endTrack(streamIndex_);
}

AssetWriter::AssetWriter(platform::FileSystem& fs, std::string path)
    : fs_(fs), path_(std::move(path)) {
  // The library's own messages would land unstamped in the recorder's log
  // (standard error); every failure it has reaches us as a return code.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

AssetWriter::~AssetWriter() {
  std::lock_guard lock(mu_);
  muxer_.reset();
}

bool AssetWriter::canApplyOutputSettings(const AacSettings& settings) const {
  AVCodecContext* ctx = openEncoder(settings);
  const bool ok = ctx != nullptr;
  avcodec_free_context(&ctx);
  return ok;
}

std::unique_ptr<WriterInput> AssetWriter::makeInput(const AacSettings& settings) {
  auto codec = std::make_unique<WriterInput::Codec>();
  codec->enc = openEncoder(settings);
  if (codec->enc == nullptr) return nullptr;
  codec->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, codec->enc->ch_layout.nb_channels, 4096);
  codec->frame = av_frame_alloc();
  codec->packet = av_packet_alloc();
  if (codec->fifo == nullptr || codec->frame == nullptr || codec->packet == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<WriterInput>(new WriterInput(*this, settings, std::move(codec)));
}

bool AssetWriter::canAdd(const WriterInput& input) const {
  std::lock_guard lock(mu_);
  return &input.writer_ == this && status_ == WriterStatus::unknown;
}

WriterInput* AssetWriter::add(std::unique_ptr<WriterInput> input) {
  std::lock_guard lock(mu_);
  input->streamIndex_ = static_cast<int>(inputs_.size());
  inputs_.push_back(std::move(input));
  return inputs_.back().get();
}

void AssetWriter::failLocked(WriterError error) {
  if (status_ == WriterStatus::failed || status_ == WriterStatus::cancelled) return;
  status_ = WriterStatus::failed;
  error_ = std::move(error);
}

namespace {

WriterError errorOf(const std::optional<platform::Error>& io, int code) {
  if (io.has_value()) {
    return WriterError{WriterError::Domain::posix, io->code(),
                       io->message().empty() ? platform::errnoMessage(io->code()) : io->message()};
  }
  return WriterError{WriterError::Domain::media, code, mediaMessage(code)};
}

}  // namespace

bool AssetWriter::startWriting() {
  std::lock_guard lock(mu_);
  if (status_ != WriterStatus::unknown) return false;
  // Never through a link, and never waiting on a pipe.
  auto file = fs_.open(path_, {.write = true,
                               .create = true,
                               .truncate = true,
                               .noFollow = true,
                               .nonBlocking = true,
                               .mode = 0644});
  if (!file) {
    failLocked(
        WriterError{WriterError::Domain::posix, file.error().code(), file.error().toString()});
    return false;
  }
  muxer_ = std::make_unique<Muxer>();
  muxer_->file = std::move(*file);
  if (avformat_alloc_output_context2(&muxer_->fmt, nullptr, "mp4", nullptr) < 0) {
    failLocked(WriterError{WriterError::Domain::media, AVERROR(ENOMEM), "no MPEG-4 muxer"});
    return false;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  muxer_->fmt->pb =
      avio_alloc_context(buffer, kIoBufferBytes, 1, muxer_.get(), nullptr, &Muxer::write, nullptr);
  if (muxer_->fmt->pb == nullptr) {
    av_free(buffer);
    failLocked(WriterError{WriterError::Domain::media, AVERROR(ENOMEM), "no output buffer"});
    return false;
  }
  muxer_->fmt->pb->seekable = 0;
  muxer_->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  for (auto& input : inputs_) {
    AVStream* stream = avformat_new_stream(muxer_->fmt, nullptr);
    if (stream == nullptr ||
        avcodec_parameters_from_context(stream->codecpar, input->codec_->enc) < 0) {
      failLocked(WriterError{WriterError::Domain::media, AVERROR(ENOMEM), "cannot add a track"});
      return false;
    }
    stream->time_base = input->codec_->enc->time_base;
  }
  muxer_->trackEnds.assign(inputs_.size(), 0.0);
  muxer_->trackOpen.assign(inputs_.size(), true);
  // Fragments are cut by this writer (frag_custom), so their cadence follows
  // the audio written, not the muxer's packet sizes.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "empty_moov+frag_custom+default_base_moof", 0);
  const int rc = avformat_write_header(muxer_->fmt, &options);
  av_dict_free(&options);
  if (rc < 0) {
    failLocked(errorOf(muxer_->ioError, rc));
    return false;
  }
  avio_flush(muxer_->fmt->pb);
  if (muxer_->fmt->pb->error < 0) {
    failLocked(errorOf(muxer_->ioError, muxer_->fmt->pb->error));
    return false;
  }
  status_ = WriterStatus::writing;
  return true;
}

bool AssetWriter::writePacket(int streamIndex, void* raw, double endSeconds) {
  auto* packet = static_cast<AVPacket*>(raw);
  std::lock_guard lock(mu_);
  if (status_ != WriterStatus::writing) return false;
  AVStream* stream = muxer_->fmt->streams[streamIndex];
  av_packet_rescale_ts(packet,
                       inputs_[static_cast<std::size_t>(streamIndex)]->codec_->enc->time_base,
                       stream->time_base);
  packet->stream_index = streamIndex;
  int rc = av_write_frame(muxer_->fmt, packet);
  av_packet_unref(packet);
  if (rc >= 0) {
    double& end = muxer_->trackEnds[static_cast<std::size_t>(streamIndex)];
    end = std::max(end, endSeconds);
    const double reached = muxer_->reachedSeconds();
    if (reached >= muxer_->nextCut) {
      rc = av_write_frame(muxer_->fmt, nullptr);
      avio_flush(muxer_->fmt->pb);
      if (rc >= 0 && muxer_->fmt->pb->error < 0) rc = muxer_->fmt->pb->error;
      muxer_->nextCut = reached + kFragmentSeconds;
    }
  }
  if (rc < 0) {
    failLocked(errorOf(muxer_->ioError, rc));
    return false;
  }
  return true;
}

void AssetWriter::endTrack(int streamIndex) {
  std::lock_guard lock(mu_);
  if (muxer_ != nullptr && streamIndex >= 0 &&
      static_cast<std::size_t>(streamIndex) < muxer_->trackOpen.size()) {
    muxer_->trackOpen[static_cast<std::size_t>(streamIndex)] = false;
  }
}

void AssetWriter::finishWriting() {
  std::lock_guard lock(mu_);
  if (status_ != WriterStatus::writing) return;
  int rc = av_write_trailer(muxer_->fmt);
  avio_flush(muxer_->fmt->pb);
  if (rc >= 0 && muxer_->fmt->pb->error < 0) rc = muxer_->fmt->pb->error;
  if (rc < 0) {
    failLocked(errorOf(muxer_->ioError, rc));
  } else if (auto synced = muxer_->file->sync(); !synced) {
    failLocked(
        WriterError{WriterError::Domain::posix, synced.error().code(), synced.error().message()});
  } else {
    status_ = WriterStatus::completed;
  }
  muxer_.reset();
}

void AssetWriter::cancelWriting() {
  std::lock_guard lock(mu_);
  if (status_ == WriterStatus::completed || status_ == WriterStatus::failed) return;
  status_ = WriterStatus::cancelled;
  muxer_.reset();
}

WriterStatus AssetWriter::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::optional<WriterError> AssetWriter::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace klovi::recorder
