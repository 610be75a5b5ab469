/*
 * Decides whether a speech model comes from a local folder or has to be fetched. resolve() checks
 * the name, looks for a matching folder under the root and walks the model file in it; a failure
 * at any of these steps gives a remote source, not an error. The walk reads the lengths in the
 * file and skips the data they describe, so a cut-off file is noticed without loading its weights.
 * Nothing is remembered between calls, so a folder completed later is found by the next call. A
 * separate table maps model names to tokenizer repositories.
 */
#include "klovi/engine/speech_model_source.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ggml.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;  // "ggml", little-endian
constexpr int kHyperParameterCount = 11;
// Sanity bounds that keep a damaged header from steering the walk.
constexpr std::int64_t kMaxCount = 1 << 24;
constexpr int kMaxDims = 4;

// The error code turns a missing or unreadable path into false where the other overload would
// throw.
bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows symbolic links
}

// Reads the model file's structure without loading any tensor data.
class ModelFileWalker {
 public:
  // A size that cannot be read stays -1, which whole() refuses before reading anything.
  explicit ModelFileWalker(const std::string& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    size_ = ec ? -1 : static_cast<std::int64_t>(size);
  }

  // Walks the magic, hyperparameters, mel filters, vocabulary and tensors in file order. Each step
  // starts where the last one stopped, so none can be moved or left out, and an object is good for
  // one call.
  bool whole() {
    if (!in_ || size_ < 0) return false;
    std::uint32_t magic = 0;
    if (!read(magic) || magic != kGgmlMagic) return false;
    std::int32_t hp[kHyperParameterCount];
    for (std::int32_t& v : hp) {
      if (!read(v) || v < 0) return false;
    }
    // These two layer counts are used at the end to work out how many tensors a full file has.
    const std::int64_t audioLayers = hp[4];
    const std::int64_t textLayers = hp[8];
    if (audioLayers > kMaxCount || textLayers > kMaxCount) return false;

    std::int32_t nMel = 0, nFft = 0;
    if (!read(nMel) || !read(nFft) || nMel < 0 || nFft < 0) return false;
    if (!skip(static_cast<std::int64_t>(nMel) * nFft * 4)) return false;

    std::int32_t words = 0;
    if (!read(words) || words < 0 || words > kMaxCount) return false;
    for (std::int32_t i = 0; i < words; ++i) {
      // Unsigned and widened to 64 bits by skip, so a huge length stays positive and is refused
      // for exceeding the rest of the file. A length of 0 is accepted.
      std::uint32_t length = 0;
      if (!read(length) || !skip(length)) return false;
    }

    std::int64_t tensors = 0;
    // The walk relies on no stored tensor count and simply runs to the end of the file. A cut
    // inside a tensor fails in skipTensor; a cut exactly between two tensors shows only in the
    // count below.
    while (position() < size_) {
      if (!skipTensor()) return false;
      ++tensors;
    }
    if (position() != size_) return false;
    // With 4 audio and 4 text layers this is 11 + 60 + 96 = 167.
    const std::int64_t expected = 11 + 15 * audioLayers + 24 * textLayers;
    // A file that ends right after the vocabulary, with no tensors at all, is also accepted.
    return tensors == 0 || tensors == expected;
  }

 private:
  // Takes the bytes in the machine's own order. A short read leaves the stream failed, so later
  // reads fail as well.
  template <typename T>
  bool read(T& value) {
    in_.read(reinterpret_cast<char*>(&value), sizeof value);
    return static_cast<bool>(in_);
  }

  std::int64_t position() { return static_cast<std::int64_t>(in_.tellg()); }

  // The length is checked first because seeking past the end of a file is not an error in itself;
  // a cut-off file would go unnoticed.
  bool skip(std::int64_t bytes) {
    if (bytes < 0 || bytes > size_ - position()) return false;
    in_.seekg(bytes, std::ios::cur);
    return static_cast<bool>(in_);
  }

  // A tensor is three numbers, then one size per dimension, then its name and its data. The data
  // length is not stored, so it is worked out from the sizes and the type.
  bool skipTensor() {
    std::int32_t dims = 0, nameLength = 0, type = 0;
    if (!read(dims) || !read(nameLength) || !read(type)) return false;
    if (dims < 1 || dims > kMaxDims || nameLength <= 0 || nameLength > 4096) return false;
    // Checked before the cast, because ggml looks up block and type sizes by this number.
    if (type < 0 || type >= GGML_TYPE_COUNT) return false;
    const auto ggmlType = static_cast<ggml_type>(type);
    const std::int64_t blockSize = ggml_blck_size(ggmlType);
    const auto typeSize = static_cast<std::int64_t>(ggml_type_size(ggmlType));
    // Both are divisors further down, so a type without a size must stop here.
    if (blockSize <= 0 || typeSize <= 0) return false;
    std::int64_t elements = 1;
    for (std::int32_t i = 0; i < dims; ++i) {
      std::int32_t ne = 0;
      if (!read(ne) || ne <= 0) return false;
      // Compared by division so that the product cannot overflow: with a size_ of 1000, 20
      // elements times 60 is refused because 20 is more than 1000 / 60 = 16.
      if (elements > size_ / ne) return false;  // more elements than bytes could hold
      elements *= ne;
    }
    if (!skip(nameLength)) return false;
    // Quantised types are stored in whole blocks: with a block of 32, 384 elements make 12 blocks
    // and 400 are refused.
    if (elements % blockSize != 0) return false;
    const std::int64_t blocks = elements / blockSize;
    if (blocks > size_ / typeSize) return false;
    return skip(blocks * typeSize);
  }

  std::ifstream in_;
  std::int64_t size_ = -1;
};

}  // namespace

// An empty HOME counts as unset, and the user database is asked next. If that gives nothing
// either, the result is a relative path.
std::string LocalModelResolver::defaultRoot() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  return (fs::path(home) / "Documents" / "huggingface").string();
}

std::string LocalModelResolver::repositoryFolder(std::string_view root) {
  return (fs::path(root) / "models" / kRepository).string();
}

// Plain ASCII ranges keep the answer independent of the locale. No slash passes, so a name cannot
// add components to the paths built from it.
bool LocalModelResolver::isValidModelName(std::string_view model) {
  if (model.empty()) return false;
  return std::all_of(model.begin(), model.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  });
}

WhisperModelSource LocalModelResolver::resolve(std::string_view model,
                                               std::optional<std::string> root) {
  // Refused names still become a remote source, but without any look at the disk.
  if (!isValidModelName(model)) return WhisperModelSource::remote(std::string(model));
  const std::string base = root ? *root : defaultRoot();
  std::optional<std::string> folder = modelFolder(repositoryFolder(base), model);
  // Only the one folder chosen is tested; if it is incomplete, no other match is tried.
  if (!folder || !isCompleteModelFolder(*folder)) {
    return WhisperModelSource::remote(std::string(model));
  }
  return WhisperModelSource::localFolder(*folder);
}

// The exact folder name wins. Otherwise a single folder ending in the model name is taken, and
// among several, the single one containing "openai": for "base", "x-base" and "openai-y-base" give
// the second. Anything still ambiguous gives no folder instead of a guess.
std::optional<std::string> LocalModelResolver::modelFolder(std::string_view repositoryFolder,
                                                           std::string_view model) {
  const fs::path repo(repositoryFolder);
  const fs::path exact = repo / (std::string(kFolderPrefix) + std::string(model));
  if (isDirectory(exact)) return exact.string();

  std::vector<fs::path> candidates;
  std::error_code ec;
  fs::directory_iterator it(repo, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (name.ends_with(model) && isDirectory(it->path())) candidates.push_back(it->path());
  }
  if (candidates.size() == 1) return candidates.front().string();
  std::vector<fs::path> openai;
  for (const fs::path& p : candidates) {
    if (p.filename().string().find("openai") != std::string::npos) openai.push_back(p);
  }
  if (openai.size() == 1) return openai.front().string();
  return std::nullopt;
}

bool LocalModelResolver::isCompleteModelFolder(std::string_view folder) {
  return isCompleteModelFile((fs::path(folder) / kModelFileName).string());
}

bool LocalModelResolver::isCompleteModelFile(std::string_view path) {
  std::error_code ec;
  // Tested before the walker opens the path, so a directory or a pipe is never read as a model.
  if (!fs::is_regular_file(fs::path(path), ec)) return false;
  return ModelFileWalker(std::string(path)).whole();
}

std::optional<std::string> LocalModelResolver::tokenizerRepo(std::string_view model) {
  std::string lower(model);
  // The cast matters: std::tolower is undefined for the negative values a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {"large-v3", "openai/whisper-large-v3"}, {"large", "openai/whisper-large-v2"},
      {"medium.en", "openai/whisper-medium.en"}, {"medium", "openai/whisper-medium"},
      {"small.en", "openai/whisper-small.en"}, {"small", "openai/whisper-small"},
      {"base.en", "openai/whisper-base.en"},   {"base", "openai/whisper-base"},
      {"tiny.en", "openai/whisper-tiny.en"},   {"tiny", "openai/whisper-tiny"},
  };
  // The first fragment found wins, so a longer one must stand above any it contains: "medium.en"
  // before "medium". "large-v3-turbo" stops at the first row, while "large-v2" falls through to
  // "large".
  for (const auto& [fragment, repo] : kRows) {
    if (lower.find(fragment) != std::string::npos) return std::string(repo);
  }
  return std::nullopt;
}

}  // namespace klovi::engine
