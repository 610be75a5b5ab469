// Loading recordings and writing the joined file with FFmpeg: the samples
// are copied as stored (no decoding, no re-encoding); only a track's
// stretches without audio get silent frames, encoded once per track.
#include "join_media.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"
#include "klovi/transcription/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace klovi::engine::JoinRecordings {
namespace {

constexpr int kIoBufferBytes = 256 * 1024;

std::string mediaError(int code) {
  return fmt::format("{} (ffmpeg {})", internal::mediaErrorText(code), code);
}

double seconds(std::int64_t ticks, AVRational base) {
  const double value = static_cast<double>(ticks) * av_q2d(base);
  return std::isfinite(value) && value > 0 ? value : 0;
}

// A file read as if it ended at `limit`.
class BoundedFile final : public platform::FileWrapper {
 public:
  BoundedFile(std::unique_ptr<platform::File> target, std::uint64_t limit)
      : FileWrapper(std::move(target)), limit_(limit) {}

  [[nodiscard]] std::expected<std::string, platform::Error> readAt(std::uint64_t offset,
                                                                   std::size_t length) override {
    if (offset >= limit_) return std::string();
    return FileWrapper::readAt(
        offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, limit_ - offset)));
  }
  [[nodiscard]] std::expected<platform::FileStatus, platform::Error> stat() override {
    auto status = FileWrapper::stat();
    if (status) status->size = std::min(status->size, limit_);
    return status;
  }

 private:
  std::uint64_t limit_;
};

class BoundedFileSystem final : public platform::FileSystemWrapper {
 public:
  BoundedFileSystem(platform::FileSystem& target, std::uint64_t limit)
      : FileSystemWrapper(target), limit_(limit) {}

  [[nodiscard]] std::expected<std::unique_ptr<platform::File>, platform::Error> open(
      const std::string& path, const platform::OpenOptions& options) override {
    auto file = target().open(path, options);
    if (!file) return file;
    return std::unique_ptr<platform::File>(new BoundedFile(std::move(*file), limit_));
  }

 private:
  std::uint64_t limit_;
};

// Where the whole boxes of an MPEG-4 file end. A recorder that died leaves
// its last box (a fragment's moof or mdat, or a plain file's mdat) cut
// short; read up to there, the file is what it was after its last whole
// box, which readers take as a file that simply ends. Other files count
// whole.
struct Boxes {
  std::uint64_t end = 0;    // where the whole boxes end
  bool fragmented = false;  // a moof among them
};

Boxes wholeBoxes(platform::File& file, std::uint64_t size) {
  auto header = file.readAt(0, 8);
  if (!header || header->size() < 8 || header->substr(4, 4) != "ftyp") return {size, false};
  Boxes boxes;
  std::uint64_t offset = 0;
  while (offset + 8 <= size) {
    auto bytes = file.readAt(offset, 16);
    if (!bytes || bytes->size() < 8) break;
    auto big = [&](std::size_t at, std::size_t count) {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | static_cast<unsigned char>((*bytes)[at + i]);
      }
      return value;
    };
    std::uint64_t boxSize = big(0, 4);
    if (boxSize == 0) {  // the last box, running to the end
      offset = size;
      break;
    }
    if (boxSize == 1) {
      if (bytes->size() < 16) break;
      boxSize = big(8, 8);
    }
    if (boxSize < 8 || boxSize > size - offset) break;
    if (bytes->substr(4, 4) == "moof") boxes.fragmented = true;
    offset += boxSize;
  }
  boxes.end = offset;
  return boxes;
}

struct Opened {
  std::unique_ptr<engine::internal::MediaInput> media;
  std::uint64_t visible = 0;  // the bytes read as the file
  bool fragmented = false;
};

Opened openMedia(const std::string& path, Context& context, int* error) {
  Opened opened;
  auto file = context.fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) return opened;
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return opened;
  const Boxes boxes = wholeBoxes(**file, status->size);
  opened.visible = boxes.end;
  opened.fragmented = boxes.fragmented;
  BoundedFileSystem bounded(context.fs, opened.visible);
  opened.media = engine::internal::MediaInput::open(
      bounded, path, {.findStreamInfo = false, .giveUp = {}, .openError = error});
  return opened;
}

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

struct CodecContextDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Whether the stored sample `bytes` of a track decodes into audio.
bool decodes(const AVCodecParameters& par, const std::string& bytes) {
  const AVCodec* codec = avcodec_find_decoder(par.codec_id);
  if (codec == nullptr) return false;
  CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), &par) < 0 ||
      avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    return false;
  }
  Packet packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return false;
  std::memcpy(packet->data, bytes.data(), bytes.size());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!frame || avcodec_send_packet(ctx.get(), packet.get()) < 0) return false;
  int rc = avcodec_receive_frame(ctx.get(), frame.get());
  if (rc == AVERROR(EAGAIN)) {
    if (avcodec_send_packet(ctx.get(), nullptr) < 0) return false;
    rc = avcodec_receive_frame(ctx.get(), frame.get());
  }
  return rc >= 0 && frame->nb_samples > 0;
}

// One silent frame of a track's codec, to fill its stretches without audio.
struct Silence {
  std::string data;
  std::int64_t ticks = 0;  // its length in the output track's time base
};

std::optional<Silence> silentFrame(const AVCodecParameters& par, AVRational outBase) {
  const AVCodec* codec = avcodec_find_encoder(par.codec_id);
  if (codec == nullptr || codec->sample_fmts == nullptr) return std::nullopt;
  CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) return std::nullopt;
  ctx->sample_rate = par.sample_rate;
  av_channel_layout_default(&ctx->ch_layout, par.ch_layout.nb_channels);
  ctx->sample_fmt = codec->sample_fmts[0];
  ctx->time_base = AVRational{1, par.sample_rate};
  ctx->bit_rate = 64000;
  ctx->profile = par.profile;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;
  const int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  Packet packet(av_packet_alloc());
  if (!frame || !packet) return std::nullopt;
  frame->nb_samples = frameSize;
  frame->format = ctx->sample_fmt;
  frame->sample_rate = ctx->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 ||
      av_frame_get_buffer(frame.get(), 0) < 0 ||
      av_samples_set_silence(frame->extended_data, 0, frameSize, ctx->ch_layout.nb_channels,
                             ctx->sample_fmt) < 0) {
    return std::nullopt;
  }
  // An encoder's first packets may carry its start-up; a later one of pure
  // silence stands for every silent frame.
  std::optional<Silence> found;
  for (int i = 0; i < 4; ++i) {
    frame->pts = static_cast<std::int64_t>(i) * frameSize;
    if (avcodec_send_frame(ctx.get(), i < 3 ? frame.get() : nullptr) < 0) return std::nullopt;
    while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
      found = Silence{std::string(reinterpret_cast<const char*>(packet->data),
                                  static_cast<std::size_t>(packet->size)),
                      av_rescale_q(frameSize, ctx->time_base, outBase)};
      av_packet_unref(packet.get());
    }
  }
  if (found && found->ticks <= 0) return std::nullopt;
  return found;
}

bool sameFormat(const AVCodecParameters& a, const AVCodecParameters& b) {
  return a.codec_id == b.codec_id && a.sample_rate == b.sample_rate &&
         a.ch_layout.nb_channels == b.ch_layout.nb_channels &&
         a.extradata_size == b.extradata_size &&
         (a.extradata_size == 0 ||
          std::memcmp(a.extradata, b.extradata, static_cast<std::size_t>(a.extradata_size)) == 0);
}

std::string formatText(const AVCodecParameters& par) {
  return fmt::format("{} {} Hz, {} channel(s)", codecName(par), par.sample_rate,
                     par.ch_layout.nb_channels);
}

// The output: an MPEG-4 muxer writing through the open temporary file.
struct Output {
  static int write(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Output*>(opaque);
    auto ok = self->file->writeAt(
        self->position,
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
    if (!ok) {
      self->ioError = ok.error();
      return AVERROR(ok.error().code() != 0 ? ok.error().code() : EIO);
    }
    self->position += static_cast<std::uint64_t>(size);
    self->size = std::max(self->size, self->position);
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Output*>(opaque);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return static_cast<std::int64_t>(self->size);
      case SEEK_SET:
        to = offset;
        break;
      case SEEK_CUR:
        to = static_cast<std::int64_t>(self->position) + offset;
        break;
      case SEEK_END:
        to = static_cast<std::int64_t>(self->size) + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    self->position = static_cast<std::uint64_t>(to);
    return to;
  }

  ~Output() {
    if (format != nullptr) {
      if (format->pb != nullptr) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
  }

  platform::File* file = nullptr;
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  std::optional<platform::Error> ioError;
  AVFormatContext* format = nullptr;

  std::string failure(int code) const { return ioError ? ioError->toString() : mediaError(code); }
};

// One output track: where its audio comes from and how far it has been
// written.
struct OutTrack {
  int position = 0;  // the inputs' track position
  AVStream* stream = nullptr;
  const AVCodecParameters* codec = nullptr;
  std::optional<std::int64_t> end;  // in the stream's time base
  std::optional<Silence> silence;
};

}  // namespace

void CodecParametersDeleter::operator()(AVCodecParameters* par) const {
  avcodec_parameters_free(&par);
}

std::string codecName(const AVCodecParameters& par) {
  switch (par.codec_id) {
    case AV_CODEC_ID_AAC:
      return "aac";
    case AV_CODEC_ID_ALAC:
      return "alac";
    case AV_CODEC_ID_FLAC:
      return "flac";
    case AV_CODEC_ID_OPUS:
      return "opus";
    case AV_CODEC_ID_MP3:
      return "mp3";
    default:
      break;
  }
  const std::string name = avcodec_get_name(par.codec_id);
  return name.starts_with("pcm_") ? "pcm" : name;
}

std::expected<Input, JoinError> loadInput(const std::string& path, bool verifyDecoding,
                                          Context& context) {
  int openError = 0;
  Opened opened = openMedia(path, context, &openError);
  auto& media = opened.media;
  if (!media) {
    const std::string reason =
        openError != 0 ? mediaError(openError) : std::string("the file cannot be opened");
    return std::unexpected(JoinError::unreadable(
        path, reason + ". A recording that stopped in its first seconds, before any audio reached "
                       "the disk, has nothing to read; leave it out of the join"));
  }
  const std::uint64_t fileSize = opened.visible;
  AVFormatContext* format = media->format();
  if (opened.fragmented) {
    // The demuxer learns a fragment's samples when it reaches it; one pass
    // over the packets (no decoding) lists them all.
    Packet packet(av_packet_alloc());
    while (packet && av_read_frame(format, packet.get()) >= 0) av_packet_unref(packet.get());
  }
  auto loaded = std::make_shared<Media>();
  Input input;
  input.path = path;
  for (unsigned s = 0; s < format->nb_streams; ++s) {
    AVStream* stream = format->streams[s];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    Media::Track track;
    track.stream = static_cast<int>(s);
    track.trackId = stream->id;
    track.timeBase = stream->time_base;
    track.codec.reset(avcodec_parameters_alloc());
    if (!track.codec || avcodec_parameters_copy(track.codec.get(), stream->codecpar) < 0) {
      return std::unexpected(JoinError::unreadable(path, "out of memory"));
    }
    // The samples the file holds whole: a recording cut short (a recorder
    // that died mid-fragment) keeps the ones before the cut. A track ends
    // where its last whole sample's audio ends: a decoder gives every
    // sample's whole frame, so the next input starts right after it.
    const int entries = avformat_index_get_entries_count(stream);
    std::int64_t firstTicks = 0;
    std::int64_t lastTicks = 0;
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      if (entry->pos < 0 || static_cast<std::uint64_t>(entry->pos) + entry->size > fileSize) {
        break;
      }
      if (i == 0) firstTicks = entry->timestamp;
      if (i > 0) track.frameTicks = std::max<std::int64_t>(0, entry->timestamp - lastTicks);
      lastTicks = entry->timestamp;
      ++track.readableSamples;
    }
    if (track.readableSamples == 1 && stream->duration != AV_NOPTS_VALUE) {
      track.frameTicks = stream->duration;
    }
    const std::int64_t start =
        stream->start_time != AV_NOPTS_VALUE ? stream->start_time : firstTicks;
    const std::int64_t end = track.readableSamples > 0 ? lastTicks + track.frameTicks : start;
    track.startTicks = std::max<std::int64_t>(0, start);
    track.endTicks = std::max(track.startTicks, end);
    TrackInfo info;
    info.index = static_cast<int>(input.tracks.size());
    info.codecName = codecName(*stream->codecpar);
    info.channels = stream->codecpar->ch_layout.nb_channels;
    info.start = seconds(track.startTicks, track.timeBase);
    info.duration = seconds(track.endTicks - track.startTicks, track.timeBase);
    input.span = std::max(input.span, info.end());
    input.tracks.push_back(info);
    loaded->tracks.push_back(std::move(track));
  }
  if (input.tracks.empty()) return std::unexpected(JoinError::noAudio(path));
  if (verifyDecoding) {
    auto file = context.fs.open(path, {.read = true, .nonBlocking = true});
    bool anyAudio = false;
    for (std::size_t i = 0; i < input.tracks.size(); ++i) {
      if (input.tracks[i].duration <= 0) continue;
      anyAudio = true;
      const Media::Track& track = loaded->tracks[i];
      const AVIndexEntry* first = avformat_index_get_entry(format->streams[track.stream], 0);
      std::expected<std::string, platform::Error> bytes =
          file ? (*file)->readAt(static_cast<std::uint64_t>(first->pos),
                                 static_cast<std::size_t>(first->size))
               : std::expected<std::string, platform::Error>(std::unexpected(file.error()));
      if (!bytes || bytes->size() != static_cast<std::size_t>(first->size) ||
          !decodes(*track.codec, *bytes)) {
        return std::unexpected(JoinError::unreadable(
            path, fmt::format("track {} claims audio the reader cannot decode", track.trackId)));
      }
    }
    if (!anyAudio) return std::unexpected(JoinError::noAudio(path));
  }
  input.media = std::move(loaded);
  return input;
}

namespace {

// The composition: position i of the result takes track i of every input
// that has audio there; a position without audio anywhere is left out.
[[nodiscard]] std::expected<std::vector<OutTrack>, JoinError> composition(
    const std::vector<Input>& inputs) {
  std::size_t positions = 0;
  for (const Input& input : inputs) positions = std::max(positions, input.tracks.size());
  std::vector<OutTrack> tracks;
  for (std::size_t i = 0; i < positions; ++i) {
    const AVCodecParameters* format = nullptr;
    for (const Input& input : inputs) {
      if (i >= input.tracks.size() || input.tracks[i].duration <= 0) continue;
      const AVCodecParameters& par = *input.media->tracks[i].codec;
      if (format == nullptr) {
        format = &par;
      } else if (!sameFormat(*format, par)) {
        return std::unexpected(JoinError::joinFailed(fmt::format(
            "track {} of {} is {}, but the joined track is {}; a stream copy cannot mix them", i,
            platform::baseName(input.path), formatText(par), formatText(*format))));
      }
    }
    if (format != nullptr) tracks.push_back(OutTrack{static_cast<int>(i), nullptr, format, {}, {}});
  }
  if (tracks.empty()) return std::unexpected(JoinError::joinFailed("no input has audio to join"));
  return tracks;
}

// Opens the MPEG-4 muxer over `temp`, one stream per composition track, and
// writes the file's header.
[[nodiscard]] std::expected<void, JoinError> startOutput(Output& out, platform::File& temp,
                                                         std::vector<OutTrack>& tracks) {
  out.file = &temp;
  if (avformat_alloc_output_context2(&out.format, nullptr, "mp4", nullptr) < 0) {
    return std::unexpected(JoinError::joinFailed("no MPEG-4 muxer in this build"));
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  out.format->pb =
      avio_alloc_context(buffer, kIoBufferBytes, 1, &out, nullptr, &Output::write, &Output::seek);
  if (out.format->pb == nullptr) {
    av_free(buffer);
    return std::unexpected(JoinError::joinFailed("no output buffer"));
  }
  out.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  for (OutTrack& track : tracks) {
    track.stream = avformat_new_stream(out.format, nullptr);
    if (track.stream == nullptr ||
        avcodec_parameters_copy(track.stream->codecpar, track.codec) < 0) {
      return std::unexpected(JoinError::joinFailed("could not create a composition track"));
    }
    track.stream->codecpar->codec_tag = 0;
    track.stream->time_base = AVRational{1, track.codec->sample_rate};
  }
  if (int rc = avformat_write_header(out.format, nullptr); rc < 0) {
    return std::unexpected(JoinError::joinFailed("could not start the file: " + out.failure(rc)));
  }
  return {};
}

[[nodiscard]] std::expected<void, JoinError> writePacket(Output& out, OutTrack& track,
                                                         AVPacket* pkt) {
  track.end = pkt->pts + pkt->duration;
  if (int rc = av_interleaved_write_frame(out.format, pkt); rc < 0) {
    return std::unexpected(
        JoinError::joinFailed("could not write the joined file: " + out.failure(rc)));
  }
  return {};
}

// Silent frames from the track's end so far up to `until`.
[[nodiscard]] std::expected<void, JoinError> fillSilence(Output& out, OutTrack& track,
                                                         std::int64_t until) {
  std::int64_t from = track.end.value_or(0);
  if (until - from <= 0) return {};
  if (!track.silence) {
    track.silence = silentFrame(*track.codec, track.stream->time_base);
    if (!track.silence) {
      return std::unexpected(JoinError::joinFailed(
          fmt::format("no silent {} frame to fill track {} where an input has no audio",
                      codecName(*track.codec), track.position)));
    }
  }
  while (until - from >= track.silence->ticks) {
    Packet silent(av_packet_alloc());
    if (!silent || av_new_packet(silent.get(), static_cast<int>(track.silence->data.size())) < 0) {
      return std::unexpected(JoinError::joinFailed("out of memory"));
    }
    std::memcpy(silent->data, track.silence->data.data(), track.silence->data.size());
    silent->pts = silent->dts = from;
    silent->duration = track.silence->ticks;
    silent->flags = AV_PKT_FLAG_KEY;
    silent->stream_index = track.stream->index;
    if (auto written = writePacket(out, track, silent.get()); !written) return written;
    from += track.silence->ticks;
  }
  return {};
}

// Which output track each of a file's streams feeds, and how many of its
// samples are whole.
struct Route {
  OutTrack* track = nullptr;
  AVRational inBase{1, 1};
  std::int64_t offset = 0;  // the input's start in the output's time base
  std::int64_t left = 0;
  std::int64_t frameTicks = 0;  // in inBase
};

std::vector<Route> routesOf(const Input& input, engine::internal::MediaInput& media,
                            std::vector<OutTrack>& tracks, double cursor) {
  std::vector<Route> routes(media.format()->nb_streams);
  for (OutTrack& track : tracks) {
    const auto i = static_cast<std::size_t>(track.position);
    if (i >= input.tracks.size() || input.tracks[i].duration <= 0) continue;
    const Media::Track& source = input.media->tracks[i];
    const AVRational outBase = track.stream->time_base;
    routes[static_cast<std::size_t>(source.stream)] =
        Route{&track, source.timeBase, std::llround(cursor / av_q2d(outBase)),
              source.readableSamples, source.frameTicks};
  }
  return routes;
}

// Copies the samples of input `k`, which starts at `cursor` seconds of the
// result, onto their composition tracks, with silence before each where
// the track fell behind.
[[nodiscard]] std::expected<void, JoinError> appendInput(const std::vector<Input>& inputs,
                                                         std::size_t k, double cursor,
                                                         std::vector<OutTrack>& tracks, Output& out,
                                                         AVPacket* packet, Context& context) {
  const Input& input = inputs[k];
  int openError = 0;
  auto media = openMedia(input.path, context, &openError).media;
  if (!media) {
    return std::unexpected(JoinError::joinFailed(fmt::format(
        "could not add {}: {}", platform::baseName(input.path), mediaError(openError))));
  }
  std::vector<Route> routes = routesOf(input, *media, tracks, cursor);
  while (true) {
    const int rc = av_read_frame(media->format(), packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      return std::unexpected(JoinError::joinFailed(
          fmt::format("could not read {}: {}", platform::baseName(input.path), mediaError(rc))));
    }
    Route& route = routes[static_cast<std::size_t>(packet->stream_index)];
    // The encoder's lead-in before a later input's start would overlap the
    // stretch of the input before it.
    const bool before = k > 0 && packet->pts != AV_NOPTS_VALUE && packet->pts < 0;
    if (route.track == nullptr || route.left <= 0 || before) {
      if (route.track != nullptr) --route.left;
      av_packet_unref(packet);
      continue;
    }
    --route.left;
    OutTrack& track = *route.track;
    // A fragment's samples come without a length, and the last sample may
    // be cut short by an edit list, but each decodes to a whole frame.
    if (packet->duration <= 0 || route.left == 0) {
      packet->duration = std::max(packet->duration, route.frameTicks);
    }
    av_packet_rescale_ts(packet, route.inBase, track.stream->time_base);
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
    packet->pts += route.offset;
    // A track's samples follow one another: a stretch rounded to the
    // previous input's end never steps back into it.
    if (track.end && packet->pts < *track.end) packet->pts = *track.end;
    packet->dts = packet->pts;
    packet->stream_index = track.stream->index;
    packet->pos = -1;
    if (auto filled = fillSilence(out, track, packet->pts); !filled) return filled;
    if (auto written = writePacket(out, track, packet); !written) return written;
  }
  return {};
}

// Writes the file's trailer and checks that every byte reached the file.
[[nodiscard]] std::expected<void, JoinError> finishOutput(Output& out) {
  if (int rc = av_write_trailer(out.format); rc < 0) {
    return std::unexpected(
        JoinError::joinFailed("could not finish the joined file: " + out.failure(rc)));
  }
  avio_flush(out.format->pb);
  if (out.format->pb->error < 0 || out.ioError) {
    return std::unexpected(JoinError::joinFailed("could not write the joined file: " +
                                                 out.failure(out.format->pb->error)));
  }
  return {};
}

}  // namespace

std::expected<int, JoinError> writeJoined(const std::vector<Input>& inputs, platform::File& temp,
                                          Context& context) {
  std::vector<OutTrack> tracks = KLOVI_TRY(composition(inputs));
  Output out;
  KLOVI_TRY(startOutput(out, temp, tracks));
  Packet packet(av_packet_alloc());
  if (!packet) return std::unexpected(JoinError::joinFailed("out of memory"));
  double cursor = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    KLOVI_TRY(appendInput(inputs, k, cursor, tracks, out, packet.get(), context));
    cursor += inputs[k].span;
  }
  KLOVI_TRY(finishOutput(out));
  return static_cast<int>(tracks.size());
}

}  // namespace klovi::engine::JoinRecordings
