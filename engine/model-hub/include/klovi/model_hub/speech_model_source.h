// LocalModelResolver: decides where the speech model comes from before the
// speech engine is created: a model folder that is complete on disk, or the
// model's name, to be fetched from the model hub repository.
//
// It only reads the file system it is given (never writes, keeps no cache,
// re-reads the disk on every call), so it may be asked again while another
// engine is fetching the same model. All functions are safe on any thread.
//
// Layout under the root (by default ~/Documents/huggingface):
//   models/velmarin/sondrel-coreml/<model folder>/ggml-model.bin
// where the model folder is normally "openai_whisper-" + the model name. The
// model file is a whisper.cpp ggml model; engine/model-hub/FORMAT.md says
// when it counts as complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

struct WhisperModelSource {
  enum class Kind { kLocalFolder, kRemote };

  Kind kind = Kind::kRemote;
  // The model folder's path (kLocalFolder) or the model's name (kRemote).
  std::string value;

  static WhisperModelSource localFolder(std::string path) {
    return {Kind::kLocalFolder, std::move(path)};
  }
  static WhisperModelSource remote(std::string name) { return {Kind::kRemote, std::move(name)}; }
  bool operator==(const WhisperModelSource&) const = default;
};

class LocalModelResolver {
 public:
  LocalModelResolver() = delete;

  static constexpr std::string_view kDefaultModel = "large-v3-v20240930_turbo";
  static constexpr std::string_view kRepository = "velmarin/sondrel-coreml";
  static constexpr std::string_view kFolderPrefix = "openai_whisper-";
  static constexpr std::string_view kModelFileName = "ggml-model.bin";

  // The home directory (HOME, else the password database, both of `env`)
  // followed by "Documents/huggingface".
  static std::string defaultRoot(platform::Environment& env);

  // The repository folder under a root.
  static std::string repositoryFolder(std::string_view root);

  // localFolder with the model folder when the name matches
  // ^[A-Za-z0-9._-]+$, a model folder for it exists in the repository folder
  // under `root` and it is complete; remote with the name exactly as given
  // otherwise. A name that fails the rule is answered without touching the
  // disk. Never fails.
  static WhisperModelSource resolve(platform::FileSystem& fs, std::string_view model,
                                    std::string_view root);

  // Resolves, then calls `local` with the folder or `remote` with the name,
  // and returns what it returns.
  template <typename Local, typename Remote>
  static auto withSource(platform::FileSystem& fs, std::string_view model, std::string_view root,
                         Local&& local, Remote&& remote) {
    WhisperModelSource source = resolve(fs, model, root);
    return source.kind == WhisperModelSource::Kind::kLocalFolder ? local(source.value)
                                                                 : remote(source.value);
  }

  // True for names of ASCII letters, digits, dots, underscores and hyphens.
  static bool isValidModelName(std::string_view model);

  // The model folder for a name inside a repository folder: "openai_whisper-"
  // + name when it is a directory; else the one directory whose name ends
  // with the model name; else, among those, the one whose name contains
  // "openai". Absent when none is unique or the folder cannot be listed.
  static std::optional<std::string> modelFolder(platform::FileSystem& fs,
                                                std::string_view repositoryFolder,
                                                std::string_view model);

  // True when the folder holds a complete model file (kModelFileName).
  static bool isCompleteModelFolder(platform::FileSystem& fs, std::string_view folder);

  // True when the file is a whole whisper ggml model: the ggml magic, its
  // hyper-parameters, mel filters and vocabulary, then either no tensors (a
  // weightless model that only carries the shapes) or exactly the tensors its
  // hyper-parameters call for, each with all of its data, ending at the end
  // of the file.
  static bool isCompleteModelFile(platform::FileSystem& fs, std::string_view path);

  // The tokenizer repository of the outside party's model family that a name
  // belongs to ("large-v3" -> "openai/whisper-large-v3", ...); absent when
  // the name matches no family.
  static std::optional<std::string> tokenizerRepo(std::string_view model);
};

}  // namespace klovi::engine
