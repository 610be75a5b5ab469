/*
 * Decides whether a speech model can be loaded from a folder on disk or must be fetched by name,
 * and picks a tokenizer repository for a model name. resolve checks the name, lets modelFolder
 * find one unambiguous folder, and accepts it only if ModelFileWalker can follow the model file
 * from its magic number to its exact end. A failure at any of these steps is not reported as an
 * error: the caller gets a remote source instead.
 */
#include "klovi/model_hub/speech_model_source.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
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

bool isDirectory(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.stat(path);  // follows symbolic links
  return status && status->isDirectory();
}

// Reads the model file's structure without loading any tensor data, in
// buffered pieces of the open file.
class ModelFileWalker {
 public:
  ModelFileWalker(platform::FileSystem& fs, const std::string& path) {
    // Without waiting: a FIFO in the model's place is no model, and must not
    // hold the caller until someone writes to it.
    auto file = fs.open(path, {.read = true, .nonBlocking = true});
    // Each early return leaves file_ null and size_ at -1, which whole() turns into false.
    if (!file) return;
    auto status = (*file)->stat();
    if (!status || !status->isRegular()) return;
    file_ = std::move(*file);
    size_ = static_cast<std::int64_t>(status->size);
  }

  // Walks the sections in file order, because none of them records where the next one starts:
  // magic, hyperparameters, mel filters, vocabulary, tensors. Works once per object, since
  // position_ is not rewound.
  bool whole() {
    if (!file_ || size_ < 0) return false;
    std::uint32_t magic = 0;
    if (!read(magic) || magic != kGgmlMagic) return false;
    std::int32_t hp[kHyperParameterCount];
    for (std::int32_t& v : hp) {
      if (!read(v) || v < 0) return false;
    }
    const std::int64_t audioLayers = hp[4];
    const std::int64_t textLayers = hp[8];
    if (audioLayers > kMaxCount || textLayers > kMaxCount) return false;

    std::int32_t nMel = 0, nFft = 0;
    if (!read(nMel) || !read(nFft) || nMel < 0 || nFft < 0) return false;
    if (!skip(static_cast<std::int64_t>(nMel) * nFft * 4)) return false;

    std::int32_t words = 0;
    if (!read(words) || words < 0 || words > kMaxCount) return false;
    for (std::int32_t i = 0; i < words; ++i) {
      std::uint32_t length = 0;
      if (!read(length) || !skip(length)) return false;
    }

    std::int64_t tensors = 0;
    while (position_ < size_) {
      if (!skipTensor()) return false;
      ++tensors;
    }
    // skip() stops at size_, but read() takes whatever the file holds now, so a file that grew
    // since the stat can carry position_ past the end.
    if (position_ != size_) return false;
    // With 4 audio and 4 text layers this gives 11 + 60 + 96 = 167, so a file cut exactly between
    // two tensors still fails. A file that ends right after the vocabulary has a count of 0 and
    // passes.
    const std::int64_t expected = 11 + 15 * audioLayers + 24 * textLayers;
    return tensors == 0 || tensors == expected;
  }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  template <typename T>
  bool read(T& value) {
    if (!fill(sizeof value)) return false;
    std::memcpy(&value, buffer_.data() + (position_ - bufferStart_), sizeof value);
    position_ += static_cast<std::int64_t>(sizeof value);
    return true;
  }

  // Makes the `bytes` at the position readable from the buffer.
  bool fill(std::size_t bytes) {
    // After a 65536-byte piece loaded at 0, a 4-byte read at 65534 would end at 65538, so a new
    // piece is loaded from 65534 and no value straddles two pieces. Near the end of the file a
    // piece may be shorter than asked, as long as it holds `bytes`.
    const std::int64_t end = bufferStart_ + static_cast<std::int64_t>(buffer_.size());
    if (position_ >= bufferStart_ && position_ + static_cast<std::int64_t>(bytes) <= end) {
      return true;
    }
    auto piece =
        file_->readAt(static_cast<std::uint64_t>(position_), std::max(bytes, kBufferBytes));
    if (!piece || piece->size() < bytes) return false;
    buffer_ = std::move(*piece);
    bufferStart_ = position_;
    return true;
  }

  bool skip(std::int64_t bytes) {
    // Subtracting avoids the overflow that position_ + bytes could hit for a huge length.
    if (bytes < 0 || bytes > size_ - position_) return false;
    position_ += bytes;
    return true;
  }

  bool skipTensor() {
    std::int32_t dims = 0, nameLength = 0, type = 0;
    if (!read(dims) || !read(nameLength) || !read(type)) return false;
    if (dims < 1 || dims > kMaxDims || nameLength <= 0 || nameLength > 4096) return false;
    if (type < 0 || type >= GGML_TYPE_COUNT) return false;
    const auto ggmlType = static_cast<ggml_type>(type);
    const std::int64_t blockSize = ggml_blck_size(ggmlType);
    const auto typeSize = static_cast<std::int64_t>(ggml_type_size(ggmlType));
    // Either zero would become a divisor below.
    if (blockSize <= 0 || typeSize <= 0) return false;
    std::int64_t elements = 1;
    for (std::int32_t i = 0; i < dims; ++i) {
      std::int32_t ne = 0;
      if (!read(ne) || ne <= 0) return false;
      // Keeps the running product at or below size_, so the multiplication cannot overflow.
      if (elements > size_ / ne) return false;  // more elements than bytes could hold
      elements *= ne;
    }
    if (!skip(nameLength)) return false;
    if (elements % blockSize != 0) return false;
    // Quantized types are stored in blocks: 64 elements of GGML_TYPE_Q4_0, which packs 32 elements
    // in 18 bytes, are 2 blocks or 36 bytes.
    const std::int64_t blocks = elements / blockSize;
    if (blocks > size_ / typeSize) return false;
    return skip(blocks * typeSize);
  }

  std::unique_ptr<platform::File> file_;
  std::int64_t size_ = -1;
  std::int64_t position_ = 0;
  // File bytes from bufferStart_ on. After a skip position_ may lie beyond them, and the next
  // fill() reloads.
  std::string buffer_;
  std::int64_t bufferStart_ = 0;
};

}  // namespace

std::string LocalModelResolver::defaultRoot(platform::Environment& env) {
  std::string home = env.get("HOME").value_or(std::string());
  if (home.empty()) home = env.homeDirectory().value_or(std::string());
  return (fs::path(home) / "Documents" / "huggingface").string();
}

std::string LocalModelResolver::repositoryFolder(std::string_view root) {
  return (fs::path(root) / "models" / kRepository).string();
}

// A slash is refused, so the name cannot add path components where it is joined to a folder. The
// ranges are spelled out to keep the test ASCII-only in every locale.
bool LocalModelResolver::isValidModelName(std::string_view model) {
  if (model.empty()) return false;
  return std::all_of(model.begin(), model.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

WhisperModelSource LocalModelResolver::resolve(platform::FileSystem& fs, std::string_view model,
                                               std::string_view root) {
  if (!isValidModelName(model)) return WhisperModelSource::remote(std::string(model));
  std::optional<std::string> folder = modelFolder(fs, repositoryFolder(root), model);
  if (!folder || !isCompleteModelFolder(fs, *folder)) {
    return WhisperModelSource::remote(std::string(model));
  }
  return WhisperModelSource::localFolder(*folder);
}

// Prefers the exact folder name, then a folder whose name ends in the model name, and gives up
// rather than guess. If two folders end in "tiny" and just one of them contains "openai", that one
// wins; if both or neither do, the result is nullopt.
std::optional<std::string> LocalModelResolver::modelFolder(platform::FileSystem& files,
                                                           std::string_view repositoryFolder,
                                                           std::string_view model) {
  const fs::path repo(repositoryFolder);
  const fs::path exact = repo / (std::string(kFolderPrefix) + std::string(model));
  if (isDirectory(files, exact.string())) return exact.string();

  std::vector<fs::path> candidates;
  auto entries = files.listDirectory(std::string(repositoryFolder));
  if (!entries) return std::nullopt;
  for (const platform::DirEntry& entry : *entries) {
    const fs::path path = repo / entry.name;
    if (entry.name.ends_with(model) && isDirectory(files, path.string())) {
      candidates.push_back(path);
    }
  }
  if (candidates.size() == 1) return candidates.front().string();
  std::vector<fs::path> openai;
  for (const fs::path& p : candidates) {
    if (p.filename().string().find("openai") != std::string::npos) openai.push_back(p);
  }
  if (openai.size() == 1) return openai.front().string();
  return std::nullopt;
}

bool LocalModelResolver::isCompleteModelFolder(platform::FileSystem& files,
                                               std::string_view folder) {
  return isCompleteModelFile(files, (fs::path(folder) / kModelFileName).string());
}

bool LocalModelResolver::isCompleteModelFile(platform::FileSystem& files, std::string_view path) {
  return ModelFileWalker(files, std::string(path)).whole();
}

std::optional<std::string> LocalModelResolver::tokenizerRepo(std::string_view model) {
  std::string lower(model);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first fragment found wins, so longer ones must precede those they contain: "large-v3"
  // before "large", "tiny.en" before "tiny". "large-v2" misses the first row and takes the second.
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {"large-v3", "openai/whisper-large-v3"},   {"large", "openai/whisper-large-v2"},
      {"medium.en", "openai/whisper-medium.en"}, {"medium", "openai/whisper-medium"},
      {"small.en", "openai/whisper-small.en"},   {"small", "openai/whisper-small"},
      {"base.en", "openai/whisper-base.en"},     {"base", "openai/whisper-base"},
      {"tiny.en", "openai/whisper-tiny.en"},     {"tiny", "openai/whisper-tiny"},
  };
  for (const auto& [fragment, repo] : kRows) {
    if (lower.find(fragment) != std::string::npos) return std::string(repo);
  }
  return std::nullopt;
}

}  // namespace klovi::engine
