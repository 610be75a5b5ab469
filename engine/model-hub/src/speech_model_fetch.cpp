/*
 * Maps model names to ggml files on the model hub, fetches them into the local model folder and
 * words what went wrong. The table kFiles decides which models can be fetched, and the sentences
 * take file names and sizes from it. fetch() downloads under a temporary name, checks that the
 * file is complete and only then renames it, so the final name never holds a partial download. Its
 * error keeps the bare fault, model and folder beside the full description, from which
 * waitingSentence() and warmupSentence() build their own wording.
 */
#include "klovi/model_hub/speech_model_fetch.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "klovi/model_hub/speech_model_source.h"

namespace klovi::engine {
namespace {

constexpr std::string_view kGgmlRepository = "ggerganov/whisper.cpp";

// The default name is the large-v3 turbo release of September 2024, which
// the whisper.cpp repository publishes as "large-v3-turbo". Its distilled
// sibling lives in the distillers' own ggml repository.
constexpr SpeechModelFile kFiles[] = {
    {"large-v3-v20240930_turbo", kGgmlRepository, "ggml-large-v3-turbo.bin", 1'624'555'275},
    {"large-v3", kGgmlRepository, "ggml-large-v3.bin", 3'095'033'483},
    {"distil-large-v3", "distil-whisper/distil-large-v3-ggml", "ggml-distil-large-v3.bin",
     1'519'521'155},
    {"medium", kGgmlRepository, "ggml-medium.bin", 1'533'763'059},
    {"medium.en", kGgmlRepository, "ggml-medium.en.bin", 1'533'774'781},
    {"small", kGgmlRepository, "ggml-small.bin", 487'601'967},
    {"small.en", kGgmlRepository, "ggml-small.en.bin", 487'614'201},
    {"base", kGgmlRepository, "ggml-base.bin", 147'951'465},
    {"base.en", kGgmlRepository, "ggml-base.en.bin", 147'964'211},
    {"tiny", kGgmlRepository, "ggml-tiny.bin", 77'691'713},
    {"tiny.en", kGgmlRepository, "ggml-tiny.en.bin", 77'704'715},
};

// The placed file's name until the completeness rule has passed it.
constexpr std::string_view kArrivingSuffix = ".arriving";

// The smaller models worth naming in place of `row` (English-only ones for
// an English-only model), with their sizes: "SONDREL_MODEL=base (150 MB) or
// SONDREL_MODEL=tiny (78 MB)"; empty when none is clearly smaller.
std::string smallerModels(const SpeechModelFile& row) {
  const bool english = row.model.ends_with(".en");
  std::vector<std::string> named;
  for (std::string_view name : {"small", "base", "tiny"}) {
    const SpeechModelFile* other =
        SpeechModelFetch::find(english ? std::string(name) + ".en" : std::string(name));
    // Only a model under nine tenths of the row's size is offered, which also drops the row
    // itself. For "small" (about 488 MB) the limit is about 439 MB, so base and tiny remain; for
    // "tiny" nothing does. The test multiplies whole numbers and needs no rounding.
    if (other == nullptr || other->approximateBytes * 10 >= row.approximateBytes * 9) continue;
    named.push_back(fmt::format("SONDREL_MODEL={} ({})", other->model,
                                SpeechModelFetch::sizeText(other->approximateBytes)));
  }
  std::string text;
  for (std::size_t i = 0; i < named.size(); ++i) {
    // The last name is joined with "or", earlier ones with commas: "A, B or C", or "A or B" for
    // two.
    if (i > 0) text += i + 1 == named.size() ? " or " : ", ";
    text += named[i];
  }
  return text;
}

}  // namespace

// Matches the name exactly. The pointer leads into the static table, so it stays valid and must
// not be freed; null means the model cannot be fetched.
const SpeechModelFile* SpeechModelFetch::find(std::string_view model) {
  for (const SpeechModelFile& row : kFiles) {
    if (row.model == model) return &row;
  }
  return nullptr;
}

std::string SpeechModelFetch::knownNames() {
  std::string names;
  for (const SpeechModelFile& row : kFiles) {
    if (!names.empty()) names += ", ";
    names += row.model;
  }
  return names;
}

std::string SpeechModelFetch::destinationFolder(std::string_view root, std::string_view model) {
  return (std::filesystem::path(LocalModelResolver::repositoryFolder(root)) /
          (std::string(LocalModelResolver::kFolderPrefix) + std::string(model)))
      .string();
}

std::string SpeechModelFetch::fetchCommand(std::string_view model) {
  // The default model needs no variable in front. For "medium" the command reads
  // `SONDREL_MODEL=medium klovi-engine --warmup`.
  if (model == LocalModelResolver::kDefaultModel) return "klovi-engine --warmup";
  return fmt::format("SONDREL_MODEL={} klovi-engine --warmup", model);
}

// Uses decimal units and rounds more coarsely as the number grows: 1'624'555'275 gives "1.6 GB",
// 487'601'967 gives "490 MB" (to the nearest ten) and 77'691'713 gives "78 MB".
std::string SpeechModelFetch::sizeText(std::int64_t bytes) {
  if (bytes >= 10'000'000'000) return fmt::format("{} GB", std::llround(bytes / 1e9));
  if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", bytes / 1e9);
  const double megabytes = bytes / 1e6;
  if (megabytes >= 100) return fmt::format("{} MB", std::llround(megabytes / 10) * 10);
  if (megabytes >= 10) return fmt::format("{} MB", std::llround(megabytes));
  return fmt::format("{:.1f} MB", megabytes);
}

// As in fetch()'s own sentence, the words of the warm-up's error classes
// come only from the fault.
std::string SpeechModelFetch::waitingSentence(const SpeechModelFetchError& error) {
  const SpeechModelFile* row = find(error.model);
  // An error for an unknown model has neither a table row nor a folder, so its ready-made
  // description is used as it stands.
  if (row == nullptr || error.folder.empty()) return error.description;
  const std::string smaller = smallerModels(*row);
  return fmt::format(
      "could not fetch speech model {} ({} of {}): {}; the file ({}) belongs in {}; to end the "
      "wait, fetch it with `{}` once the model hub can be reached, put {} there as {} by hand, "
      "or stop with Ctrl-C{}",
      row->model, row->file, row->repository, error.fault, sizeText(row->approximateBytes),
      error.folder, fetchCommand(row->model), row->file, LocalModelResolver::kModelFileName,
      smaller.empty() ? "" : " and start again with a smaller model: " + smaller);
}

// The wording for a warm-up that ends rather than waits: it gives the same facts as
// waitingSentence() but no command to run and no mention of stopping. Errors without a row or
// folder again fall back to their description.
std::string SpeechModelFetch::warmupSentence(const SpeechModelFetchError& error) {
  const SpeechModelFile* row = find(error.model);
  if (row == nullptr || error.folder.empty()) return error.description;
  const std::string smaller = smallerModels(*row);
  return fmt::format(
      "could not fetch speech model {} ({} of {}, {}): {}; it belongs in {} (as {}, which may "
      "also be put there by hand){}",
      row->model, row->file, row->repository, sizeText(row->approximateBytes), error.fault,
      error.folder, LocalModelResolver::kModelFileName,
      smaller.empty() ? "" : "; a smaller model takes less: " + smaller);
}

std::string SpeechModelFetch::unknownModelSentence(std::string_view model) {
  return fmt::format("speech model {} was not found among the models this engine can fetch: {}",
                     model, knownNames());
}

// The sentences avoid the words the warm-up's error classes look for
// ("network", "disk", "not found", ...) except where the fault is one of
// them, so that the class follows the fault.
std::expected<std::string, SpeechModelFetchError> SpeechModelFetch::fetch(ModelHubClient& client,
                                                                          std::string_view model,
                                                                          std::string_view root) {
  using Kind = SpeechModelFetchError::Kind;
  const SpeechModelFile* row = find(model);
  if (row == nullptr) {
    // Only kind and description are filled in here, which is why the other sentences test for a
    // missing row or folder.
    return std::unexpected(SpeechModelFetchError{Kind::kUnknownModel, unknownModelSentence(model)});
  }
  const std::string folder = destinationFolder(root, model);
  const std::string target =
      (std::filesystem::path(folder) / LocalModelResolver::kModelFileName).string();
  // The temporary file lies in the same folder as the target, so the rename stays within one
  // directory and needs no copy.
  const std::string arriving = target + std::string(kArrivingSuffix);
  // Builds every download error in one place. The fault is stored by itself as well as inside the
  // sentence, so that later wording can use it without taking the description apart.
  const auto failure = [&](std::string_view fault, int osError = 0, bool unreachable = false) {
    return std::unexpected(SpeechModelFetchError{
        Kind::kDownload,
        fmt::format(
            "could not fetch speech model {} ({} of {}): {}; it belongs in {}, and `{}` fetches it",
            model, row->file, row->repository, fault, folder, fetchCommand(model)),
        osError, std::string(model), folder, std::string(fault), unreachable});
  };

  if (auto got = client.downloadFileTo(row->repository, row->file, "main", arriving); !got) {
    const HubError& error = got.error();
    // A fault of the network is said in full by its kind; the others name
    // the request or file they met.
    const bool networkFault = error.kind == HubError::Kind::kConnection ||
                              error.kind == HubError::Kind::kTimedOut ||
                              error.kind == HubError::Kind::kInterrupted;
    // A network fault is passed on with osError 0 and marked unreachable. Other faults add the
    // error's own message, where there is one, and its osError.
    if (networkFault || error.message.empty()) {
      return failure(describe(error.kind), 0, networkFault);
    }
    return failure(fmt::format("{} ({})", describe(error.kind), error.message), error.osError);
  }
  platform::FileSystem& fs = client.fileSystem();
  // This check has to come before the rename, because afterwards the file would already stand
  // under the name of a finished model. A file that fails is removed.
  if (!LocalModelResolver::isCompleteModelFile(fs, arriving)) {
    (void)fs.unlink(arriving);
    return failure("the file that arrived is no whole whisper ggml model");
  }
  if (auto placed = fs.rename(arriving, target); !placed) {
    (void)fs.unlink(arriving);
    // The rename's error code goes along as osError, so the caller gets the number and not just
    // the text.
    return failure(fmt::format("cannot place it: {}", placed.error().message()),
                   placed.error().code());
  }
  // The result is the model's folder, not the path of the file in it.
  return folder;
}

// Only variables that are set and not empty replace an option, so whatever the caller put in
// `options` beforehand otherwise stays.
void readHubEnvironment(platform::Environment& env, HubClientOptions& options) {
  if (auto endpoint = env.get("HF_ENDPOINT"); endpoint && !endpoint->empty()) {
    options.endpoint = *endpoint;
  }
  if (auto token = env.get("HF_TOKEN"); token && !token->empty()) options.token = *token;
}

}  // namespace klovi::engine
