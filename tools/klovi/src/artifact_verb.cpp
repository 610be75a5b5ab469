// artifact create: stores a note artifact whose Markdown arrives on standard
// input, so the caller can deliver it afterwards by id.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string>

#include "args.h"
#include "klovi/delivery/core/artifact_store.h"
#include "session.h"
#include "text_input.h"
#include "usage.h"
#include "verbs.h"

namespace klovi::cli {

using delivery::ArtifactKind;
using delivery::ArtifactSourceType;
using delivery::DeliveryErrorClass;
using delivery::NoteArtifact;
using internal::FlagSpec;

namespace {

// "--markdown -" works because a next-word flag turns down only words that start with "--".
constexpr std::array kFlags = {
    FlagSpec{"id", FlagSpec::Kind::nextWord},          FlagSpec{"kind", FlagSpec::Kind::nextWord},
    FlagSpec{"markdown", FlagSpec::Kind::nextWord},    FlagSpec{"title", FlagSpec::Kind::nextWord},
    FlagSpec{"captured-at", FlagSpec::Kind::nextWord}, FlagSpec{"id-only", FlagSpec::Kind::toggle},
};

// The command line has no flag for the source, so it follows from the kind.
ArtifactSourceType sourceTypeFor(ArtifactKind kind) {
  switch (kind) {
    case ArtifactKind::meeting:
      return ArtifactSourceType::live;
    case ArtifactKind::quickNote:
      return ArtifactSourceType::quickNote;
    case ArtifactKind::importText:
      return ArtifactSourceType::import;
    case ArtifactKind::importAudio:
      return ArtifactSourceType::importAudio;
  }
  return ArtifactSourceType::live;
}

// Accepts a whole decimal number and nothing around it. "12.5" stops at the dot, so end is not the
// end of the text and the result is nullopt; a number too large for int64_t fails through ec. A
// minus sign is accepted, a plus sign or a leading space is not.
std::optional<int64_t> parseSeconds(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Checks run from the cheapest to the costliest: flags first, then standard input, then the store.
// A refused command line thus neither waits for input nor touches the store. The false passed to
// the failure helpers means that this verb writes no JSON envelope.
int artifactCreate(const Invocation& io, Args args) {
  auto parsed = internal::parseArgs(args, kFlags);
  if (!parsed) return usageFailure(io, parsed.error().text(), kArtifactCreateUsage, false);
  if (!parsed->positionals.empty()) {
    return usageFailure(io, fmt::format("unexpected argument '{}'", parsed->positionals.front()),
                        kArtifactCreateUsage, false);
  }
  // Only presence is checked, so "--title=" gets past this loop with an empty title. The
  // dereferences of these four values further down rely on it.
  for (std::string_view required : {"id", "kind", "markdown", "title"}) {
    if (!parsed->value(required)) {
      return usageFailure(io, fmt::format("missing --{}", required), kArtifactCreateUsage, false);
    }
  }
  if (*parsed->value("markdown") != "-") {
    return usageFailure(io, "the Markdown is read from standard input only (--markdown -)",
                        kArtifactCreateUsage, false);
  }
  std::string id = *parsed->value("id");
  if (auto valid = delivery::ArtifactStore::validate(id); !valid) {
    return usageFailure(io, fmt::format("invalid artifact id '{}': {}", id, valid.error().detail()),
                        kArtifactCreateUsage, false);
  }
  auto kind = delivery::parseArtifactKind(*parsed->value("kind"));
  if (!kind) {
    return usageFailure(io, fmt::format("unknown kind '{}'", *parsed->value("kind")),
                        kArtifactCreateUsage, false);
  }
  // Stays empty without the flag, which keeps "not given" apart from a given 0.
  std::optional<int64_t> capturedAt;
  if (auto text = parsed->value("captured-at")) {
    capturedAt = parseSeconds(*text);
    if (!capturedAt) {
      return usageFailure(io, fmt::format("--captured-at must be whole seconds, not '{}'", *text),
                          kArtifactCreateUsage, false);
    }
  }
  std::string title = *parsed->value("title");
  if (!isValidUtf8(title)) {
    return usageFailure(io, "the title is not valid UTF-8", kArtifactCreateUsage, false);
  }
  auto markdown = readStandardInput(io.in, "the Markdown on standard input");
  // A failed read is not the command line's fault, so it is reported with its own status and
  // without the usage line.
  if (!markdown) return failure(io, markdown.error(), false);
  if (markdown->find_first_not_of(" \t\r\n") == std::string::npos) {
    // An empty note would land as an empty file, or as nothing at all in a
    // running note, and still count as delivered.
    return usageFailure(io, "the Markdown on standard input is empty; nothing was stored",
                        kArtifactCreateUsage, false);
  }
  if (!isValidUtf8(*markdown)) {
    return usageFailure(io, "the Markdown on standard input is not valid UTF-8",
                        kArtifactCreateUsage, false);
  }

  NoteArtifact artifact;
  artifact.artifactId = id;
  artifact.kind = *kind;
  // The time differs between two otherwise equal creates, which is why the comparison below leaves
  // it out.
  artifact.createdAt = platform::unixSeconds(io.services.clock.now());
  artifact.capturedAt = capturedAt;
  artifact.title = std::move(title);
  artifact.source.type = sourceTypeFor(*kind);
  // Both fields get the same text. The copy has to come before the move on the next line, which
  // leaves the source string unspecified.
  artifact.content.markdown = *markdown;
  artifact.content.sections.transcriptMarkdown = std::move(*markdown);
  artifact.summaryStatus = delivery::SummaryStatus::skipped;

  Session session(io);
  const delivery::ArtifactStore& store = session.artifacts();
  bool stored = false;
  if (store.exists(id)) {
    // A caller that repeats a create (after a lost answer, say) gets the
    // same success as long as only the creation time differs.
    auto existing = store.load(id);
    // A stored artifact that cannot be loaded, or that differs in more than the creation time,
    // leaves this false, and save() then decides the outcome.
    stored = existing && existing->equalsIgnoringCreatedAt(artifact);
  }
  if (!stored) {
    auto saved = store.save(artifact);
    if (!saved) {
      // The error is a variant. A DeliveryError keeps its own class and status through
      // CliError::from; anything else is put into words and reported under the class "other".
      if (const auto* error = std::get_if<delivery::DeliveryError>(&saved.error())) {
        return failure(io, CliError::from(*error), false);
      }
      return failure(
          io,
          CliError::of(DeliveryErrorClass::other, fmt::format("cannot store artifact {}: {}", id,
                                                              delivery::describe(saved.error()))),
          false);
    }
  }
  // Reached both after a save and after a matching repeat, so the caller cannot tell them apart by
  // the answer. With --id-only the line is the bare id; otherwise a tab separates the id from the
  // stored path.
  if (parsed->has("id-only")) {
    io.out << id << '\n';
  } else {
    io.out << id << '\t' << *store.path(id) << '\n';
  }
  return 0;
}

}  // namespace klovi::cli
