/*
 * Loads a whole audio file into memory and lets FFmpeg demux and decode it from there. open()
 * builds the chain in order: bytes, I/O context over them, format context, best audio stream, then
 * decoder. Each piece goes into State as it is made, so an early return releases what exists so
 * far. read() then pulls packets through that chain and counts the decoded frames, discarding the
 * samples themselves.
 */
#include "decoded_audio_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

#include "klovi/platform/file_util.h"

namespace klovi::recorder::selftest {
namespace {

constexpr std::size_t kMaxFileBytes = 64u << 20;
constexpr int kIoBufferBytes = 1 << 16;

MediaError mediaError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return {code, text};
}

// The file's bytes, which FFmpeg reads and seeks in through callbacks.
struct Bytes {
  std::string data;
  std::size_t at = 0;

  static int read(void* opaque, std::uint8_t* out, int size) {
    auto* self = static_cast<Bytes*>(opaque);
    // The position never passes the end, so the subtraction cannot wrap. With 100 bytes and the
    // position at 90, a 65536-byte request yields 10, and the next one reports the end as
    // AVERROR_EOF.
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(size), self->data.size() - self->at);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(out, self->data.data() + self->at, n);
    self->at += n;
    return static_cast<int>(n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Bytes*>(opaque);
    const auto size = static_cast<std::int64_t>(self->data.size());
    std::int64_t target = 0;
    // AVSEEK_FORCE is only a hint that may be combined with whence, so it is masked off first.
    // AVSEEK_SIZE asks for the length and must leave the position alone.
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return size;
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = static_cast<std::int64_t>(self->at) + offset;
        break;
      case SEEK_END:
        target = size + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    // A target equal to the size is allowed: the next read reports the end. Refusing anything
    // beyond keeps the bound that read() subtracts against.
    if (target < 0 || target > size) return AVERROR(EINVAL);
    self->at = static_cast<std::size_t>(target);
    return target;
  }
};

}  // namespace

struct DecodedAudioFile::State {
  Bytes bytes;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  int stream = -1;

  // The codec and format contexts go first, while the I/O context the format reads through still
  // exists. The buffer is freed through io->buffer because FFmpeg may have replaced the one
  // allocated in open(), and avio_context_free() does not free it.
  ~State() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

DecodedAudioFile::DecodedAudioFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because unique_ptr needs the complete State to delete it.
DecodedAudioFile::~DecodedAudioFile() = default;

std::expected<std::unique_ptr<DecodedAudioFile>, MediaError> DecodedAudioFile::open(
    platform::FileSystem& fs, const std::string& path) {
  auto data = platform::readFile(fs, path, kMaxFileBytes);
  if (!data) return std::unexpected(MediaError{data.error().code(), data.error().message()});
  auto state = std::make_unique<State>();
  state->bytes.data = std::move(*data);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return std::unexpected(mediaError(AVERROR(ENOMEM)));
  // FFmpeg keeps the address of state->bytes. State lives on the heap, so moving the unique_ptr
  // later leaves that address valid.
  state->io = avio_alloc_context(buffer, kIoBufferBytes, 0, &state->bytes, &Bytes::read, nullptr,
                                 &Bytes::seek);
  if (state->io == nullptr) {
    // No I/O context took the buffer, so ~State cannot reach it.
    av_free(buffer);
    return std::unexpected(mediaError(AVERROR(ENOMEM)));
  }
  state->format = avformat_alloc_context();
  if (state->format == nullptr) return std::unexpected(mediaError(AVERROR(ENOMEM)));
  state->format->pb = state->io;
  // Tells FFmpeg the I/O context is the caller's, so closing the format leaves it for ~State to
  // free.
  state->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (int rc = avformat_open_input(&state->format, nullptr, nullptr, nullptr); rc < 0) {
    return std::unexpected(mediaError(rc));  // the context is freed on failure
  }
  if (int rc = avformat_find_stream_info(state->format, nullptr); rc < 0) {
    return std::unexpected(mediaError(rc));
  }
  const AVCodec* decoder = nullptr;
  // The result is either a stream index or a negative error code, which is passed on as it is.
  state->stream = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (state->stream < 0 || decoder == nullptr) {
    return std::unexpected(
        mediaError(state->stream < 0 ? state->stream : AVERROR_DECODER_NOT_FOUND));
  }
  state->codec = avcodec_alloc_context3(decoder);
  if (state->codec == nullptr) return std::unexpected(mediaError(AVERROR(ENOMEM)));
  if (int rc = avcodec_parameters_to_context(state->codec,
                                             state->format->streams[state->stream]->codecpar);
      rc < 0) {
    return std::unexpected(mediaError(rc));
  }
  if (int rc = avcodec_open2(state->codec, decoder, nullptr); rc < 0) {
    return std::unexpected(mediaError(rc));
  }
  return std::unique_ptr<DecodedAudioFile>(new DecodedAudioFile(std::move(state)));
}

int DecodedAudioFile::sampleRate() const { return state_->codec->sample_rate; }
int DecodedAudioFile::channels() const { return state_->codec->ch_layout.nb_channels; }

// Asks the decoder for output first and feeds it a packet only when it answers EAGAIN. Frames here
// are samples per channel: with maxFrames 1000 and a decoder giving 1024 at a time, one pass ends
// the loop and the answer is clipped to 1000.
std::expected<std::int64_t, MediaError> DecodedAudioFile::read(std::int64_t maxFrames) {
  std::int64_t frames = 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int failure = 0;
  bool draining = false;
  while (frames < maxFrames && failure == 0) {
    int rc = avcodec_receive_frame(state_->codec, frame);
    if (rc == 0) {
      frames += frame->nb_samples;
      av_frame_unref(frame);
      continue;
    }
    if (rc == AVERROR_EOF) break;
    if (rc != AVERROR(EAGAIN)) {
      failure = rc;
      break;
    }
    if (draining) break;
    rc = av_read_frame(state_->format, packet);
    if (rc == AVERROR_EOF) {
      // A null packet puts the decoder in drain mode, so frames it still holds come out before it
      // reports AVERROR_EOF.
      draining = true;
      (void)avcodec_send_packet(state_->codec, nullptr);
      continue;
    }
    if (rc < 0) {
      failure = rc;
      break;
    }
    // For a packet of another stream rc keeps its non-negative value from av_read_frame(), so the
    // packet is skipped without counting as a failure.
    if (packet->stream_index == state_->stream) rc = avcodec_send_packet(state_->codec, packet);
    av_packet_unref(packet);
    if (rc < 0) failure = rc;
  }
  // Errors inside the loop break rather than return, so both allocations are released here on
  // every path.
  av_frame_free(&frame);
  av_packet_free(&packet);
  if (failure != 0) return std::unexpected(mediaError(failure));
  return std::min(frames, maxFrames);
}

}  // namespace klovi::recorder::selftest
