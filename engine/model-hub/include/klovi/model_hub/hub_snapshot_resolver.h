// HubSnapshotResolver: whether the model-hub cache already holds a usable
// copy of a language-model repository (GGUF or safetensors weights with
// their configuration and tokenizer files), read straight from the hub's
// cache layout:
//   <hub root>/models--<owner>--<name>/refs/<revision>      commit hash
//   <hub root>/models--<owner>--<name>/snapshots/<commit>/  the files
//   <hub root>/models--<owner>--<name>/blobs/               contents; a file
//                                       still downloading ends ".incomplete"
//
// Read-only and stateless; every function may be called from any thread
// while other processes download into the same cache. Files are read only
// through the FileSystem given. Nothing fails: an unreadable file,
// malformed JSON or a missing folder gives none or false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

class HubSnapshotResolver {
 public:
  HubSnapshotResolver() = delete;

  // Seconds after its last change during which an ".incomplete" blob counts
  // as a download in progress.
  static constexpr double kActiveDownloadWindow = 3600;

  // HOME (else the account's home folder) + ".cache/huggingface/hub", read
  // from `environment`.
  static std::string defaultHubRoot(platform::Environment& environment);

  // "<root>/models--" + the id with every "/" replaced by "--". No disk access.
  static std::string repoDirectory(std::string_view repoId, std::string_view hubRoot);

  // The snapshot folder of `revision` (a commit hash, or a name looked up in
  // refs/) when it is a directory that passes isCompleteSnapshot(); none
  // otherwise.
  static std::optional<std::string> snapshotDirectory(platform::FileSystem& fs,
                                                      std::string_view repoId,
                                                      std::string_view revision,
                                                      std::string_view hubRoot);

  // False while a download is in progress in the repository folder (judged
  // at `clock`'s wall time); otherwise whether snapshotDirectory(repoId,
  // "main") finds a snapshot.
  static bool isComplete(platform::FileSystem& fs, platform::Clock& clock, std::string_view repoId,
                         std::string_view hubRoot);

  // A snapshot with GGUF weights (any ".gguf" name listed) passes when every
  // listed .gguf file exists and begins with the GGUF magic, and every split
  // ("-00001-of-00003.gguf") has all of its parts; llama.cpp reads the
  // configuration and tokenizer from the GGUF file itself.
  // Any other snapshot needs config.json, tokenizer.json and
  // tokenizer_config.json, and whole safetensors weights: every file the
  // index's weight_map names when there is an index; otherwise at least one
  // .safetensors file, all present, none a numbered shard without its index.
  static bool isCompleteSnapshot(platform::FileSystem& fs, const std::string& snapshot);

  // True when blobs/ holds an ".incomplete" file changed less than an hour
  // before or after `clock`'s wall time, or of unknown age, or blobs/ exists
  // but cannot be listed.
  static bool hasActiveDownload(platform::FileSystem& fs, platform::Clock& clock,
                                const std::string& repoDirectory);

  // Exactly 40 hexadecimal digits.
  static bool isCommitHash(std::string_view text);
};

}  // namespace klovi::engine
