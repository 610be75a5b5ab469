#include "klovi/summarize/sidecar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <utility>

#include "klovi/json/writer.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::summarize {

namespace {

constexpr std::string_view kAudioFileKey = "KLOVI_AUDIO_FILE";
constexpr std::string_view kTargetFileKey = "KLOVI_TARGET_FILE";
constexpr std::string_view kMarkerKey = "KLOVI_MARKER";
constexpr std::string_view kNoAutoClearKey = "KLOVI_NO_AUTO_CLEAR";

std::optional<std::string> trimmedValue(const EnvMap& env, std::string_view key) {
  auto it = env.find(std::string(key));
  if (it == env.end()) return std::nullopt;
  std::string value(platform::unicode::trimWhiteSpace(it->second));
  if (value.empty()) return std::nullopt;
  return value;
}

bool isBlank(std::string_view text) { return platform::unicode::trimWhiteSpace(text).empty(); }

// The string escapes of the JSON writer the application reads sidecars
// with: slashes escaped, non-ASCII kept as UTF-8. Ill-formed bytes cannot be
// written as JSON text, so they become U+FFFD.
void appendJSONString(std::string& out, std::string_view raw) {
  json::appendString(out, raw, json::WritePolicy::slashEscaped());
}

void appendMember(std::string& out, std::string_view key, const std::optional<std::string>& value,
                  bool last) {
  out += "  ";
  appendJSONString(out, key);
  out += " : ";
  if (value && !isBlank(*value)) {
    appendJSONString(out, *value);
  } else {
    out += "null";
  }
  out += last ? "\n" : ",\n";
}

// A name no other writer uses: the process id keeps processes apart, the
// count the writers of one process. The create is exclusive besides.
std::string temporaryName(const std::string& path) {
  static std::atomic<std::uint64_t> written{0};
  return fmt::format(".{}.tmp.{}-{}", platform::baseName(path), ::getpid(), ++written);
}

// Replaces `path` with `data` so that a reader sees the old file, no file or
// the whole new one. Unlike the shared atomic writer this creates the
// temporary file with the creation mask's ordinary mode, as the sidecar's
// readers expect of a file beside the recording.
[[nodiscard]] std::expected<void, platform::Error> replaceFile(platform::FileSystem& fs,
                                                               const std::string& path,
                                                               std::string_view data) {
  const std::string dir = platform::parentPath(path);
  const std::string temp = platform::joinPath(dir, temporaryName(path));
  auto file = fs.open(temp, {.write = true, .create = true, .exclusive = true, .mode = 0666});
  if (!file) return std::unexpected(file.error());
  auto abandon = [&](platform::Error error) -> std::unexpected<platform::Error> {
    file->reset();
    // The temporary file is ours alone; the caller's error is the one that
    // matters, not whether its removal worked.
    (void)fs.unlink(temp);
    return std::unexpected(std::move(error));
  };
  if (auto written = (*file)->write(data); !written) return abandon(written.error());
  if (auto synced = (*file)->sync(); !synced) return abandon(synced.error());
  file->reset();
  if (auto renamed = fs.rename(temp, path); !renamed) return abandon(renamed.error());
  // The whole new file is in place and visible; a failed folder sync only
  // weakens crash durability, so it does not turn the write into a failure.
  (void)fs.syncDirectory(dir);
  return {};
}

}  // namespace

std::optional<std::string> Sidecar::path(const EnvMap& env) {
  std::optional<std::string> audio = trimmedValue(env, kAudioFileKey);
  if (!audio) return std::nullopt;
  return *audio + std::string(suffix);
}

std::string Sidecar::document(ErrorClass errorClass, std::string_view message,
                              const std::optional<std::string>& provider,
                              const std::optional<std::string>& audioFile,
                              const std::optional<std::string>& targetFile,
                              const std::optional<std::string>& markerId,
                              std::string_view timestamp) {
  std::string out = "{\n";
  appendMember(out, "audio_file", audioFile, false);
  appendMember(out, "error_class", std::string(rawValue(errorClass)), false);
  // The message is always a string, even when empty.
  out += "  ";
  appendJSONString(out, "error_message");
  out += " : ";
  appendJSONString(out, message);
  out += ",\n";
  appendMember(out, "marker_id", markerId, false);
  appendMember(out, "provider", provider, false);
  appendMember(out, "target_file", targetFile, false);
  out += "  ";
  appendJSONString(out, "timestamp");
  out += " : ";
  appendJSONString(out, timestamp);
  out += "\n}\n";
  return out;
}

void Sidecar::write(ErrorClass errorClass, std::string_view message,
                    const std::optional<std::string>& provider, const EnvMap& env,
                    std::string_view timestamp, platform::FileSystem& fs, const LogSink& log) {
  std::optional<std::string> audio = trimmedValue(env, kAudioFileKey);
  if (!audio) return;
  // The summary run's outcome does not depend on the sidecar; the failure
  // line is all the caller needs.
  (void)write(*audio + std::string(suffix), errorClass, message, provider, audio,
              trimmedValue(env, kTargetFileKey), trimmedValue(env, kMarkerKey), timestamp,
              "summarize", fs, log);
}

bool Sidecar::write(const std::string& path, ErrorClass errorClass, std::string_view message,
                    const std::optional<std::string>& provider,
                    const std::optional<std::string>& audioFile,
                    const std::optional<std::string>& targetFile,
                    const std::optional<std::string>& markerId, std::string_view timestamp,
                    std::string_view logPrefix, platform::FileSystem& fs, const LogSink& log) {
  const std::string bytes =
      document(errorClass, message, provider, audioFile, targetFile, markerId, timestamp);
  auto written = replaceFile(fs, path, bytes);
  if (!written) {
    if (log) {
      log(fmt::format("{}: failed to write sidecar: {}", logPrefix, written.error().toString()));
    }
    return false;
  }
  return true;
}

void Sidecar::clear(const EnvMap& env, platform::FileSystem& fs) {
  std::optional<std::string> sidecar = path(env);
  if (!sidecar) return;
  // A sidecar that is already gone, or cannot be removed, leaves nothing for
  // a successful run to report.
  (void)fs.unlink(*sidecar);
}

std::string Sidecar::timestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

bool Sidecar::autoClearDisabled(const EnvMap& env) {
  auto it = env.find(std::string(kNoAutoClearKey));
  if (it == env.end()) return false;
  std::string_view value = it->second;
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const auto last = value.find_last_not_of(" \t");
  return value.substr(first, last - first + 1) == "1";
}

}  // namespace klovi::summarize
