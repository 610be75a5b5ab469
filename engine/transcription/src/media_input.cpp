#include "klovi/transcription/media_input.h"

#include <cerrno>
#include <cstring>

#include "klovi/transcription/media_library.h"

namespace klovi::engine::internal {

std::string mediaErrorText(int code) {
  // A code comes from a call into the library, which is loaded by then.
  auto av = mediaLibrary();
  if (!av) return "media library error " + std::to_string(code);
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  (*av)->av_strerror(code, text, sizeof text);
  return text;
}

namespace {

constexpr int kBufferBytes = 64 * 1024;

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

int interrupted(void* opaque) {
  const auto* giveUp = static_cast<const std::function<bool()>*>(opaque);
  return (*giveUp)() ? 1 : 0;
}

}  // namespace

// The open file and where the demuxer reads in it.
struct MediaInput::Source {
  std::unique_ptr<platform::File> file;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::function<bool()> giveUp;
  AVIOContext* io = nullptr;

  static int read(void* opaque, std::uint8_t* buffer, int capacity) {
    auto* source = static_cast<Source*>(opaque);
    // FFmpeg asks the interrupt callback only between the steps of its own
    // protocols; with our own I/O every read asks here.
    if (source->giveUp && source->giveUp()) return AVERROR_EXIT;
    auto bytes = source->file->readAt(source->position, static_cast<std::size_t>(capacity));
    if (!bytes) {
      const int code = bytes.error().code();
      return AVERROR(code != 0 ? code : EIO);
    }
    if (bytes->empty()) return AVERROR_EOF;
    std::memcpy(buffer, bytes->data(), bytes->size());
    source->position += bytes->size();
    return static_cast<int>(bytes->size());
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    const auto size = static_cast<std::int64_t>(source->size);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return size;
      case SEEK_SET:
        to = offset;
        break;
      case SEEK_CUR:
        to = static_cast<std::int64_t>(source->position) + offset;
        break;
      case SEEK_END:
        to = size + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    source->position = static_cast<std::uint64_t>(to);
    return to;
  }
};

std::unique_ptr<MediaInput> MediaInput::open(platform::FileSystem& fs, const std::string& path,
                                             Options options) {
  if (options.openError != nullptr) *options.openError = 0;
  auto loaded = mediaLibrary();
  if (!loaded) return nullptr;
  const MediaLibrary& av = **loaded;
  auto file = fs.open(path, {.read = true, .nonBlocking = true});
  if (!file) return nullptr;
  auto status = (*file)->stat();
  if (!status || !status->isRegular()) return nullptr;

  std::unique_ptr<MediaInput> input(new MediaInput(av));
  input->source_ = std::make_unique<Source>();
  Source& source = *input->source_;
  source.file = std::move(*file);
  source.size = status->size;
  source.giveUp = std::move(options.giveUp);

  auto* buffer = static_cast<std::uint8_t*>(av.av_malloc(kBufferBytes));
  if (buffer == nullptr) return nullptr;
  source.io = av.avio_alloc_context(buffer, kBufferBytes, 0, &source, &Source::read, nullptr,
                                    &Source::seek);
  if (source.io == nullptr) {
    av.av_free(buffer);
    return nullptr;
  }
  AVFormatContext* format = av.avformat_alloc_context();
  if (format == nullptr) return nullptr;
  format->pb = source.io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = refuseNestedOpen;
  if (source.giveUp) {
    format->interrupt_callback.callback = interrupted;
    format->interrupt_callback.opaque = &source.giveUp;
  }
  // The path only names the input in FFmpeg's context; the bytes come from
  // the file opened above. On failure FFmpeg frees the format context.
  if (int rc = av.avformat_open_input(&format, path.c_str(), nullptr, nullptr); rc < 0) {
    if (options.openError != nullptr) *options.openError = rc;
    return nullptr;
  }
  input->format_ = format;
  if (options.findStreamInfo) {
    if (int rc = av.avformat_find_stream_info(format, nullptr); rc < 0) {
      if (options.openError != nullptr) *options.openError = rc;
      return nullptr;
    }
  }
  return input;
}

MediaInput::MediaInput(const MediaLibrary& av) : av_(av) {}

MediaInput::~MediaInput() {
  // The format context first: it may still read through the I/O context,
  // which it does not free itself (custom I/O), and which reads the file.
  if (format_ != nullptr) av_.avformat_close_input(&format_);
  if (source_ && source_->io != nullptr) {
    av_.av_freep(&source_->io->buffer);
    av_.avio_context_free(&source_->io);
  }
}

}  // namespace klovi::engine::internal
