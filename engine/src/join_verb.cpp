// `join`: joins recordings of one meeting into one two-track file and hands
// it to the bundle's transcribe pipeline. `join inspect` probes recordings,
// `join apply` reads a manifest, `join files` takes command-line options.
//
// Exit statuses: 0 success (the result line printed), 1 usage, option or
// manifest errors, 2 an input missing, unreadable or without audio, 3 the
// join failed or lost a stream, the marker note is missing, the recordings
// folder or the note stub cannot be made, 4 the pipeline is missing or
// failed. Diagnostics are "[join] " lines on standard error; usage texts
// are written as they stand. Manifest and result line:
// engine/engine-core/FORMAT.md, "Join".
#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "import_verbs.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/engine/join_recordings.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/time_zone.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

namespace jr = JoinRecordings;
using json::JSONValue;

// The text carries its own line feeds because JoinRun::usage writes it unchanged, without the
// "[join] " prefix.
constexpr std::string_view kJoinUsage =
    "usage:\n  klovi-engine join inspect <a.m4a> [<b.m4a> \u2026]\n  klovi-engine join apply "
    "<manifest.json>\n  klovi-engine join files --note <path> [--marker <id>] [--] <a.m4a> "
    "<b.m4a> [\u2026]\n  klovi-engine join files --default-note <path> [--] <a.m4a> <b.m4a> "
    "[\u2026]\n";
constexpr std::string_view kPipelineScript = "transcribe-and-append.sh";

// Where the joined recording's note goes.
struct JoinDestination {
  // `note` creates a new note with a placeholder, `marker` uses a note that must already exist,
  // and `standalone` writes no note, so the pipeline gets an empty note path.
  enum class Form { note, marker, standalone };
  Form form = Form::note;
  std::string path;  // the note (note, marker), or the destination's name (standalone)
  std::string markerId;
};

// Runs one `join` command. apply and files each turn their input into a list of recordings and a
// JoinDestination, then end in joinAndHandOff, which checks everything, joins and starts the
// pipeline; inspect only probes and prints. The int results are the verb's exit statuses, so
// callers return them unchanged.
class JoinRun {
 public:
  // The log callback in the context captures `this`, so a JoinRun must stay where it was
  // constructed; runJoin keeps it as a local. The process id and time zone are read once here and
  // reused for the marker and the note stub.
  JoinRun(EngineServices& services, EngineIo& io)
      : services_(services), io_(io), context_{services.fs,
                                               services.env,
                                               services.random,
                                               platform::TimeZone::system(services.env),
                                               ::getpid(),
                                               [this](std::string_view message) { log(message); }} {}

  void log(std::string_view message) {
    const std::string line = fmt::format("[join] {}\n", message);
    io_.err.write(line.data(), static_cast<std::streamsize>(line.size()));
    io_.err.flush();
  }

  // Returns the status for usage errors, so a caller can write `return usage(...)`.
  int usage(std::string_view text = kJoinUsage) {
    io_.err.write(text.data(), static_cast<std::streamsize>(text.size()));
    io_.err.flush();
    return 1;
  }

  std::string resolve(std::string_view path) {
    return delivery::resolveDestinationPath(path, services_.fs, services_.env);
  }

  // Opening without blocking keeps a FIFO from holding the verb until a writer comes. The status
  // is taken from the open file rather than the path, so the answer concerns the very object that
  // was opened.
  bool readableFile(const std::string& path) {
    auto file = services_.fs.open(path, {.read = true, .nonBlocking = true});
    if (!file) return false;
    auto status = (*file)->stat();
    return status && status->isRegular();
  }

  int inspect(const Operands& paths);
  int apply(const Operands& operands);
  int files(const Operands& operands);
  int joinAndHandOff(const std::vector<std::string>& written, const JoinDestination& destination);

 private:
  std::optional<std::string> locatePipeline();
  std::string recordingsFolder();
  int runPipeline(const std::string& script, const std::string& joined, const std::string& note,
                  const std::string& marker, const std::optional<std::string>& vault);

  EngineServices& services_;
  EngineIo& io_;
  jr::Context context_;
};

// A manifest value as plain text, for the message that refuses it.
std::string plainText(const JSONValue& value) {
  // Null gives None, true gives True, a string appears without quotes and the rest as compact
  // JSON, so a manifest input of 42 is refused with "got 42".
  switch (value.kind()) {
    case JSONValue::Kind::null:
      return "None";
    case JSONValue::Kind::boolean:
      return *value.boolValue() ? "True" : "False";
    case JSONValue::Kind::string:
      return *value.stringValue();
    default: {
      auto text = json::write(value, json::WritePolicy::canonical());
      return text ? *text : std::string();
    }
  }
}

int JoinRun::inspect(const Operands& paths) {
  if (paths.empty()) return usage("usage: klovi-engine join inspect <a.m4a> [<b.m4a> \u2026]\n");
  JSONValue::Array entries;
  for (const std::string& path : paths) {
    // Entries keep the order of the operands. Paths go to the probe as typed, without resolve, and
    // the status is 0 whatever the probe reports.
    entries.push_back(JSONValue::object(jr::inspect(path, context_)));
  }
  printJSON(io_.out, {{"inputs", JSONValue::array(std::move(entries))}});
  return 0;
}

int JoinRun::apply(const Operands& operands) {
  // Exactly one operand is accepted; a second one is a usage error, not ignored.
  if (operands.size() != 1) return usage("usage: klovi-engine join apply <manifest.json>\n");
  const std::string path = resolve(operands[0]);
  // Tested before the read so that a folder or a FIFO gets its own message instead of a complaint
  // about JSON.
  if (!readableFile(path)) {
    log("manifest is not a readable file: " + path);
    return 1;
  }
  auto bytes = platform::readFile(services_.fs, path);
  // A failed read is turned into a parse error, so both end in the same message below. A valid
  // document that is not an object, such as a list, is refused there too.
  auto parsed = bytes ? json::parseValue(*bytes) : std::unexpected(json::ParseError{});
  if (!parsed || parsed->objectValue() == nullptr) {
    log("manifest is not valid JSON: " + path);
    return 1;
  }
  // This reference, like `inputs` and `destination` below, points into `parsed`, which must
  // therefore live until the end of the method.
  const JSONValue::Object& manifest = *parsed->objectValue();
  auto member = [](const JSONValue::Object& object, std::string_view key) -> const JSONValue* {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
  };
  const JSONValue* inputsValue = member(manifest, "inputs");
  // Stands in for a missing or non-list "inputs", so both fall into the size check below as zero
  // inputs. It is a named local so that `inputs` can refer to it.
  const JSONValue::Array empty;
  const JSONValue::Array& inputs = inputsValue != nullptr && inputsValue->arrayValue() != nullptr
                                       ? *inputsValue->arrayValue()
                                       : empty;
  // The count is checked before the items, so a list with one bad entry is reported as too short.
  if (inputs.size() < 2) {
    log("manifest needs at least 2 inputs to join");
    return 1;
  }
  std::vector<std::string> paths;
  for (const JSONValue& input : inputs) {
    const std::string* text = input.stringValue();
    // The first bad entry ends the run: ["a.m4a", null] is refused with "got None".
    if (text == nullptr || text->empty()) {
      log("every manifest input must be a path string, got " + plainText(input));
      return 1;
    }
    paths.push_back(*text);
  }
  const JSONValue* destinationValue = member(manifest, "destination");
  const JSONValue::Object noObject;
  const JSONValue::Object& destination =
      destinationValue != nullptr && destinationValue->objectValue() != nullptr
          ? *destinationValue->objectValue()
          : noObject;
  // A missing member, one of another type and an empty string all give "", so a single empty()
  // test covers the three.
  auto text = [&](std::string_view key) -> std::string {
    const JSONValue* value = member(destination, key);
    return value != nullptr && value->stringValue() != nullptr ? *value->stringValue() : "";
  };
  const JSONValue* type = member(destination, "type");
  // A missing destination, a missing type and a type that is not a string all become "None" and
  // end in the unsupported-type message below.
  const std::string typeText =
      type != nullptr && type->stringValue() != nullptr ? *type->stringValue() : "None";
  JoinDestination target;
  if (typeText == "new") {
    if (text("path").empty()) {
      log("destination type=new needs a path");
      return 1;
    }
    // Paths are kept as written here; joinAndHandOff resolves them.
    target = {JoinDestination::Form::note, text("path"), {}};
  } else if (typeText == "marker") {
    if (text("note_path").empty() || text("marker_id").empty()) {
      log("destination type=marker needs note_path and marker_id");
      return 1;
    }
    target = {JoinDestination::Form::marker, text("note_path"), text("marker_id")};
  } else {
    log("unsupported destination type: " + typeText);
    return 1;
  }
  return joinAndHandOff(paths, target);
}

int JoinRun::files(const Operands& operands) {
  std::optional<std::string> note;
  std::optional<std::string> marker;
  std::optional<std::string> defaultNote;
  std::vector<std::string> inputs;
  bool onlyInputs = false;
  // Options may stand before, between or after the inputs, and an option given twice keeps its
  // last value.
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const std::string& word = operands[i];
    // After "--" each word is an input, which is how a file whose name starts with "--" can be
    // named.
    if (onlyInputs) {
      inputs.push_back(word);
      continue;
    }
    // Points at the variable the option fills, or is null for a word that takes no value, so the
    // three options share the code below.
    std::optional<std::string>* option = word == "--note"           ? &note
                                         : word == "--marker"       ? &marker
                                         : word == "--default-note" ? &defaultNote
                                                                    : nullptr;
    if (option != nullptr) {
      // The following word is taken as the value even when it looks like an option; only a missing
      // or empty one is refused. The increment below then skips it.
      if (i + 1 >= operands.size() || operands[i + 1].empty()) {
        log(word + " needs a value");
        return 1;
      }
      *option = operands[++i];
    } else if (word == "--") {
      onlyInputs = true;
    } else if (word.starts_with("--")) {
      log("unknown option: " + word);
      return usage();
    } else {
      // A word with a single leading dash also lands here and is treated as a file.
      inputs.push_back(word);
    }
  }
  JoinDestination target;
  if (defaultNote) {
    if (note || marker) {
      log("--default-note cannot be combined with --note or --marker");
      return 1;
    }
    if (inputs.size() < 2) {
      log("need at least 2 input .m4a files");
      return 1;
    }
    // The placement decides between the two forms: its value is the destination's name when
    // standalone, otherwise the path of the note to create.
    const jr::DefaultPlacement placement =
        jr::defaultPlacement(*defaultNote, services_.env.variables(), context_);
    target = placement.standalone
                 ? JoinDestination{JoinDestination::Form::standalone, placement.value, {}}
                 : JoinDestination{JoinDestination::Form::note, placement.value, {}};
  } else {
    // This catches neither option being given; a lone --marker passes and gets the more exact
    // message from the next test.
    if (!note && !marker) {
      log("join files needs --note <path> or --default-note <path>");
      return 1;
    }
    if (!note) {
      log("--marker needs --note");
      return 1;
    }
    if (inputs.size() < 2) {
      log("need at least 2 input .m4a files");
      return 1;
    }
    // --marker is what turns --note from a note to create into an existing note to fill.
    target = marker ? JoinDestination{JoinDestination::Form::marker, *note, *marker}
                    : JoinDestination{JoinDestination::Form::note, *note, {}};
  }
  return joinAndHandOff(inputs, target);
}

std::optional<std::string> JoinRun::locatePipeline() {
  // An unset and an empty LIB_DIR are treated alike.
  const std::string lib = services_.env.get("LIB_DIR").value_or("");
  if (lib.empty()) {
    log("LIB_DIR is not set, so the transcribe pipeline cannot be found \u2014 run this through "
        "bin/klovi-join, which sets it");
    return std::nullopt;
  }
  const std::string path = platform::joinPath(lib, kPipelineScript);
  if (!readableFile(path)) {
    log("the transcribe pipeline is not at " + path);
    return std::nullopt;
  }
  return path;
}

std::string JoinRun::recordingsFolder() {
  // Resolved, so the joined path handed on is absolute whatever the
  // working folder.
  const std::string audio = services_.env.get("KLOVI_AUDIO_DIR").value_or("");
  // An empty variable counts as unset. With neither variable set, the folder is .recordings inside
  // the resolved ~/Notes.
  if (!audio.empty()) return resolve(audio);
  std::string notes = services_.env.get("KLOVI_NOTES_DIR").value_or("");
  if (notes.empty()) notes = "~/Notes";
  return platform::joinPath(resolve(notes), ".recordings");
}

int JoinRun::runPipeline(const std::string& script, const std::string& joined,
                         const std::string& note, const std::string& marker,
                         const std::optional<std::string>& vault) {
  // The script is an argument to bash, so it needs no execute permission. The arguments are
  // positional: an empty note must still be passed, or the marker would move into its place.
  platform::ChildCommand command{
      "/bin/bash", {script, joined, note, marker}, services_.env.variables(), true};
  if (vault) {
    command.environment["KLOVI_DELIVER_VAULT"] = *vault;
  } else {
    // Without the erase, a value inherited from this process's own environment would reach the
    // script although no vault was found for this note.
    command.environment.erase("KLOVI_DELIVER_VAULT");
  }
  if (services_.processes == nullptr) {
    log("could not start the pipeline: this program starts no child processes");
    // Follows the shell convention of 127 for a command that could not be run. joinAndHandOff only
    // logs the number and returns 4.
    return 127;
  }
  auto ended = services_.processes->run(command);
  if (!ended) {
    log("could not start the pipeline: " + ended.error().toString());
    return 127;
  }
  if (ended->signaled) {
    log(fmt::format("the pipeline was killed by signal {}", ended->code));
    // Also the shell convention: a child killed by signal 9 gives 137.
    return 128 + ended->code;
  }
  return ended->code;
}

int JoinRun::joinAndHandOff(const std::vector<std::string>& written,
                            const JoinDestination& destination) {
  // The checks run before the join, so a run with bad inputs, a missing marker note or no pipeline
  // leaves neither a recordings folder nor a joined file behind.
  std::vector<std::string> paths;
  for (const std::string& path : written) paths.push_back(resolve(path));
  auto inputs = jr::readInputs(paths, context_);
  if (!inputs) {
    log(inputs.error().description());
    // The error carries its own exit status, which lets the reader of the inputs tell kinds of
    // failure apart; the join below works the same way.
    return inputs.error().exitCode();
  }
  std::string markerNote;
  if (destination.form == JoinDestination::Form::marker) {
    // Resolved once, so the note checked here is the path later handed to the pipeline.
    markerNote = resolve(destination.path);
    if (!readableFile(markerNote)) {
      log("marker dest note missing: " + markerNote + " \u2014 aborting");
      return 3;
    }
  }
  const std::optional<std::string> script = locatePipeline();
  if (!script) return 4;
  const std::string folder = recordingsFolder();
  if (auto made = services_.fs.createDirectories(folder); !made) {
    log("could not create the recordings folder " + folder + ": " + made.error().toString());
    return 3;
  }
  // From here on a joined file exists. The later failure paths return without removing it and log
  // its path, so the recording can still be used.
  auto joined = jr::join(*inputs, folder, context_);
  if (!joined) {
    log(joined.error().description());
    return joined.error().exitCode();
  }
  log(fmt::format("joined: {} audio stream(s), {:.1f}s \u2192 {}", joined->streamCount,
                  joined->durationSeconds, joined->path));

  std::string notePath;
  std::string marker;
  switch (destination.form) {
    case JoinDestination::Form::note: {
      const std::string requested = resolve(destination.path);
      marker = jr::pendingMarker(services_.clock.now(), context_.pid);
      const std::string stub = jr::noteStub(marker, services_.clock.now(), context_.zone);
      // An existing note is not overwritten: the stub may land under another name, so the code
      // below must use the returned path and not `requested`.
      auto note = jr::writeNoteExclusively(stub, requested, context_);
      if (!note) {
        log("could not write the note stub at " + requested + ": " + jr::describe(note.error()) +
            " \u2014 the joined audio is kept at " + joined->path);
        return 3;
      }
      if (*note != requested) {
        log(requested + " already exists \u2014 wrote the new note to " + *note + " instead");
      }
      notePath = *note;
      break;
    }
    case JoinDestination::Form::marker:
      notePath = markerNote;
      marker = destination.markerId;
      break;
    // notePath stays empty in this form. That skips the vault lookup, gives the pipeline an empty
    // note argument and prints an empty "target".
    case JoinDestination::Form::standalone:
      marker = jr::pendingMarker(services_.clock.now(), context_.pid);
      log("meetings go to " + destination.path +
          ", which cannot replace a marker, so no placeholder note is written \u2014 " +
          destination.path + " places the note");
      break;
  }
  std::optional<std::string> vault;
  if (!notePath.empty()) {
    // The root is looked up from the final note path, so it also holds when the stub was written
    // under another name. None means runPipeline clears the variable.
    vault = jr::vaultRoot(notePath, services_.fs);
    log("running pipeline \u2192 " + notePath + " (marker=" + marker + ")" +
        (vault ? ", delivering to the vault at " + *vault : std::string()));
  } else {
    log("running pipeline standalone (marker=" + marker + ")");
  }
  const int status = runPipeline(*script, joined->path, notePath, marker, vault);
  // Every non-zero status, including 127 and 128 plus a signal, becomes exit status 4; the
  // original number survives only in the log line.
  if (status != 0) {
    log(fmt::format("{} failed (rc={}) \u2014 the joined audio is kept at {}", kPipelineScript,
                    status, joined->path));
    return 4;
  }
  // Printed only after the pipeline succeeded, so a result line means the whole run went through.
  // "target" is the note actually used, which may differ from the one requested.
  printJSON(io_.out, {{"joined_audio", JSONValue::string(joined->path)},
                      {"target", JSONValue::string(notePath)},
                      {"input_count", JSONValue::integer(static_cast<std::int64_t>(paths.size()))},
                      {"stream_count", JSONValue::integer(joined->streamCount)}});
  return 0;
}

}  // namespace

int runJoin(const Operands& operands, EngineServices& services, EngineIo& io) {
  JoinRun run(services, io);
  // No subcommand gives the full usage text and status 1.
  if (operands.empty()) return run.usage();
  const std::string& sub = operands[0];
  const Operands rest(operands.begin() + 1, operands.end());
  if (sub == "inspect") return run.inspect(rest);
  if (sub == "apply") return run.apply(rest);
  if (sub == "files") return run.files(rest);
  // Written without the "[join] " prefix, as it belongs to the usage text that follows it.
  const std::string line = "unknown join subcommand: " + sub + "\n";
  io.err.write(line.data(), static_cast<std::streamsize>(line.size()));
  return run.usage();
}

}  // namespace klovi::engine::internal
