/*
 * Builds the index of settings rows, one function per segment. Each function chains add calls on a
 * temporary Rows builder and ends with take, which hands out the finished list. A row joins the
 * texts to show and search with a target, which says what the row leads to, and an optional
 * requirement, which ties it to a provider, a destination or a quick note field. The lists are
 * built anew on each call from fixed texts and do not read the current settings, so whoever uses
 * them has to apply the requirements.
 */
#include "settings/settings_catalogue.h"

#include <utility>

#include "klovi/app/settings/output_ducking_setting.h"
#include "klovi/app/settings/quick_note_silence_stop_setting.h"

namespace klovi::app::internal {
namespace {

using Target = SettingsIndexEntry::Target;
using Req = SettingsRequirement;
using Synonyms = std::vector<std::string>;

// The name is plain text, such as "openaiAPIKey" for the KloviSettings member of that name. The
// compiler does not check it, so renaming a setting means changing its row here as well.
Target setting(std::string name) { return {Target::Kind::setting, std::move(name)}; }
// For values that are reached by a name of their own, such as "loginItem" or "templates.list", and
// not as a setting. As with setting, a misspelt name still compiles.
Target external(std::string name) { return {Target::Kind::external, std::move(name)}; }
// The empty name marks an action without a command; command below builds the same kind with a
// name. Code that handles actions has to look at the name to tell the two apart.
Target action() { return {Target::Kind::action, {}}; }
// An action row whose choosing in the search runs `command`.
Target command(std::string_view command) { return {Target::Kind::action, std::string(command)}; }

// The name has to be one of the raw provider words, such as "local-mlx", and not the display name.
// The field at the end is only a filler, since the struct has a place for it; it means nothing for
// this kind.
std::optional<Req> provider(std::string name) {
  return Req{Req::Kind::provider, std::move(name), QuickNoteField::mode};
}
// The counterpart of provider: here the field carries the meaning and the name stays empty. Even
// QuickNoteField::mode is a real value in this kind, while in the other kinds it is a filler, so
// the kind must be looked at before the field.
std::optional<Req> quickNoteField(QuickNoteField field) {
  return Req{Req::Kind::quickNoteField, {}, field};
}
// For kinds that need no further detail, such as obsidianDestination or anyTestableProvider.
// Passing Kind::provider or Kind::quickNoteField would compile but give a requirement with an
// empty name or the filler field; those two have their own helpers above.
std::optional<Req> only(Req::Kind kind) { return Req{kind, {}, QuickNoteField::mode}; }

// One segment's rows, built in display order.
class Rows {
 public:
  // The segment is given once and stamped on each row by add, so the rows of one builder cannot
  // end up in different segments.
  explicit Rows(SettingsSegment segment) : segment_(segment) {}

  // Id, section, label and hint are all strings, so swapped arguments compile without a warning.
  // The target stands between label and hint here, which keeps it near the label it belongs to and
  // separates the two texts. The requirement comes last because most rows go without one.
  Rows& add(std::string id, std::string section, std::string label, Target target, std::string hint,
            Synonyms synonyms, std::optional<Req> requirement = std::nullopt) {
    // The braces fill the entry by position, in an order that differs from the parameters: the
    // hint and synonyms come before the target. If the fields of SettingsIndexEntry are reordered,
    // this line must follow, as neighbouring strings would otherwise trade places unnoticed.
    rows_.push_back({std::move(id), segment_, std::move(section), std::move(label), std::move(hint),
                     std::move(synonyms), std::move(target), std::move(requirement)});
    // Returning the builder itself lets the calls be chained. The chain starts from a temporary,
    // which lives until the end of the whole return statement, so the reference stays valid up to
    // take.
    return *this;
  }
  // Has to be the last call of a chain, since it moves the rows out of the builder. The explicit
  // move matters: a member is not moved on return by itself, and the whole list would be copied.
  // Returning by value lets the list outlive the temporary builder.
  std::vector<SettingsIndexEntry> take() { return std::move(rows_); }

 private:
  SettingsSegment segment_;
  // Grows in the order of the add calls and is not sorted or checked for repeated ids, so a new
  // row must bring an id of its own and be added at the place where it should appear.
  std::vector<SettingsIndexEntry> rows_;
};

}  // namespace

// The plugin row depends on an Obsidian destination and the access row on an Apple Notes one; the
// other rows carry no requirement. Volume ducking and the silence stop sit here although their
// settings begin with quickNote, as their synonyms cover dictation as well. Their texts come from
// the constants of their own setting classes, so a change of wording there reaches this index by
// itself. The update rows share several synonyms on purpose of one search: "upgrade" fits both the
// automatic check and the manual one.
std::vector<SettingsIndexEntry> generalRows() {
  return Rows(SettingsSegment::general)
      .add("general.feature-tour", "Your Klovi", "Feature tour", action(),
           "A quick tour of Klovi's features.", {"tour", "what's new", "guide", "intro"})
      .add("general.send-feedback", "Your Klovi", "Send feedback", action(),
           "Send feedback about Klovi.", {"feedback", "bug", "report", "contact", "support"})
      .add("general.destination", "Destination", "Save to", action(),
           "Where your notes land \u2014 an Obsidian vault, a markdown folder, or Apple Notes.",
           {"destination", "obsidian", "apple notes", "where notes go", "change destination",
            "switch destination", "markdown"})
      .add("general.destination-folder", "Destination", "Folder", action(),
           "The vault, folder or Apple Notes folder your notes land in.",
           {"vault", "notes folder", "path", "browse", "choose folder", "change folder", "page",
            "reload folders", "set up apple notes"})
      .add("general.permissions", "Setup", "Microphone & system audio", action(),
           "Run a short test capture to check microphone and system audio again.",
           {"permission", "permissions", "mic", "recording permission", "re-check permissions",
            "privacy", "tcc", "screen"})
      .add("general.plugin", "Setup", "Obsidian plugin", action(),
           "Reload the Obsidian plugin so the latest update applies.",
           {"plugin", "obsidian", "reload plugin", "sideload"},
           only(Req::Kind::obsidianDestination))
      .add("general.models", "Setup", "Models ready", action(),
           "Download and compile the transcription and summary models.",
           {"model", "prepare models", "download", "warmup", "whisper"})
      .add("general.notifications", "Setup", "Notifications", action(),
           "Whether Linux lets Klovi post the banner that says your notes are ready.",
           {"notification", "banner", "alerts"})
      .add("general.apple-notes-access", "Setup", "Apple Notes access", action(),
           "The Automation permission Klovi needs to write into Apple Notes.",
           {"automation", "apple notes", "permission", "access"},
           only(Req::Kind::appleNotesDestination))
      .add(
          "general.rerun-walkthrough", "Setup", "Re-run walkthrough", action(),
          "Set up Klovi again from the start (plugin, permissions, models).",
          {"walkthrough", "onboarding", "setup again", "wizard", "reset walkthrough", "start over"})
      .add("general.meeting-detect", "Meetings", "Offer to record meetings",
           setting("meetingDetectEnabled"),
           "When anything takes a microphone, Klovi offers to record. Nothing starts until you "
           "click the notification.",
           {"detect meetings", "meeting detection", "auto record", "zoom", "teams", "google meet",
            "prompt"})
      .add("general.recording-hotkey", "Meetings", "Recording hotkey",
           external("templates.startHotkey"),
           "Starts a recording with your default template, the same as Start in the menu bar. "
           "Press it again to stop.",
           {"hotkey", "shortcut", "keyboard", "start recording", "combo", "key binding"})
      .add("general.duck-output", std::string(OutputDuckingSetting::kHeading),
           std::string(OutputDuckingSetting::kLabel), setting("quickNoteDuckOutput"),
           std::string(OutputDuckingSetting::kCaption),
           {"volume", "duck", "music", "lower audio", "mute", "other audio", "dictation",
            "quick note"})
      .add("general.silence-stop", "While you speak",
           std::string(QuickNoteSilenceStopSetting::kLabel),
           setting("quickNoteAutoStopSilenceSeconds"),
           std::string(QuickNoteSilenceStopSetting::kCaption),
           {"silence", "auto-stop", "auto stop", "timeout", "idle", "quiet", "seconds", "dictation",
            "quick note", "forgot to stop"})
      .add("general.launch-at-login", "Startup & updates", "Launch Klovi at login",
           external("loginItem"),
           "Start Klovi when you log in, so the menu bar icon and the hotkeys are live without "
           "launching it first.",
           {"login item", "startup", "start at login", "autostart", "boot"})
      .add("general.auto-update", "Startup & updates", "Automatically check for updates",
           external("sparkle.automaticChecks"), "Check for Klovi updates daily in the background.",
           {"update", "updates", "sparkle", "upgrade", "new version"})
      .add("general.check-updates", "Startup & updates", "Check for Updates\u2026", action(),
           "Check right now for a new version of Klovi.",
           {"update", "updates", "upgrade", "new version", "sparkle"})
      .add("general.system-profile", "Startup & updates", "Share anonymous analytics",
           external("sparkle.systemProfile"),
           "Adds anonymous info, like this computer's model and whether you used Klovi this "
           "week, to the daily update check.",
           {"privacy", "telemetry", "system info", "usage", "counts", "profile", "diagnostics",
            "statistics", "campaign", "first note", "weekly"})
      .take();
}

// Both rows edit plain settings and have no requirement. Names of models, languages and general
// words such as "accuracy" appear only as synonyms, so a search can lead here without the label
// containing the word.
std::vector<SettingsIndexEntry> transcriptionRows() {
  return Rows(SettingsSegment::transcription)
      .add("transcription.model", "Transcription", "Model", setting("sondrelModel"),
           "Runs entirely on this computer; larger models are more accurate but slower.",
           {"whisper", "sondrel", "transcription model", "accuracy", "large v3", "turbo", "speed"})
      .add("transcription.language", "Transcription", "Language", setting("language"),
           "Auto-detect works for most meetings. Pick a language only to force it.",
           {"locale", "english", "spanish", "french", "german", "auto-detect", "translate"})
      .take();
}

// An empty section means the row stands in the segment without a heading, as the first two do. The
// template rows use external targets, because they lead to the template list and its overrides and
// not to a single settings value.
std::vector<SettingsIndexEntry> summariesRows() {
  return Rows(SettingsSegment::summaries)
      .add("summaries.enable", "", "Enable summaries", setting("summarizeEnabled"),
           "When off, only the transcript is inserted.",
           {"summary", "summarize", "summarisation", "ai summary", "notes"})
      .add("summaries.structured-notes", "", "Decisions & action items",
           setting("structuredNotesEnabled"),
           "Decisions and Action Items are extracted from the transcript, each quoting the "
           "conversation verbatim.",
           {"structured notes", "action items", "decisions", "todo", "tasks", "extraction",
            "grounded"})
      .add("summaries.templates", "Note templates", "Note templates", external("templates.list"),
           "The shape of the note Klovi writes \u2014 sections, tone and style.",
           {"template", "templates", "format", "sections", "style", "tone", "prompt", "layout"})
      .add("summaries.template-per-destination", "Note templates", "Template per destination",
           external("templates.overrides"), "Use a different template for one destination.",
           {"override", "per destination", "per vault", "default template"})
      .take();
}

// Rows for one provider carry a requirement with its raw word, and their section is the provider's
// display name. The rows for choosing and ordering providers have none, while the connection test
// depends on there being any testable provider. Each row tied to one provider also has the synonym
// "keys", so that one word finds them all, even a model row. The test row returns to the section
// "Providers" after the single providers, so rows of one section are not always next to each
// other.
std::vector<SettingsIndexEntry> providersRows() {
  return Rows(SettingsSegment::providers)
      .add("providers.provider", "Provider", "Provider", setting("llmProvider"),
           "Auto uses the first provider below that's turned on and ready. Pick one to always "
           "use it.",
           {"llm", "ai", "openai", "anthropic", "claude", "ollama", "azure", "on this computer",
            "local", "mlx", "auto", "model"})
      .add("providers.auto-order", "Providers", "Provider order", setting("llmAutoOrder"),
           "Turn on the providers Klovi may use, and drag to set the order it tries them in.",
           {"fallback", "order", "priority", "auto", "sequence", "tries in this order",
            "enable provider", "turn on provider"})
      .add("providers.openai-key", "OpenAI", "OpenAI API key", setting("openaiAPIKey"),
           "Your OpenAI secret key.", {"keys", "api key", "token", "secret", "credential", "gpt"},
           provider("openai"))
      .add("providers.openai-model", "OpenAI", "OpenAI Model", setting("openaiModel"),
           "Which OpenAI model writes the summary.", {"keys", "gpt", "model"}, provider("openai"))
      .add("providers.anthropic-key", "Anthropic", "Anthropic API key", setting("anthropicAPIKey"),
           "Your Anthropic secret key.",
           {"keys", "api key", "token", "secret", "credential", "claude"}, provider("anthropic"))
      .add("providers.anthropic-model", "Anthropic", "Anthropic Model", setting("anthropicModel"),
           "Which Anthropic model writes the summary.", {"keys", "claude", "model"},
           provider("anthropic"))
      .add("providers.azure-endpoint", "Azure OpenAI", "Azure OpenAI Endpoint",
           setting("azureEndpoint"), "Your Azure resource URL.",
           {"keys", "azure", "url", "resource", "host"}, provider("azure"))
      .add("providers.azure-key", "Azure OpenAI", "Azure OpenAI API key", setting("azureAPIKey"),
           "Your Azure OpenAI key.", {"keys", "azure", "api key", "token", "secret", "credential"},
           provider("azure"))
      .add("providers.azure-deployment", "Azure OpenAI", "Azure OpenAI Deployment",
           setting("azureDeployment"), "The deployment name in your Azure resource.",
           {"keys", "azure", "deployment", "model"}, provider("azure"))
      .add("providers.azure-api-version", "Azure OpenAI", "Azure OpenAI API version",
           setting("azureAPIVersion"), "The Azure OpenAI API version to call.",
           {"keys", "azure", "version", "api"}, provider("azure"))
      .add("providers.ollama-endpoint", "Ollama", "Ollama Endpoint", setting("ollamaEndpoint"),
           "Where your Ollama server is listening.",
           {"keys", "ollama", "localhost", "11434", "url", "host", "server"}, provider("ollama"))
      .add("providers.ollama-key", "Ollama", "Ollama API key", setting("ollamaAPIKey"),
           "Optional. Only for an Ollama behind a proxy or a server that needs a key.",
           {"keys", "ollama", "api key", "token", "secret", "credential", "bearer", "proxy",
            "litellm", "open webui", "llama-swap"},
           provider("ollama"))
      .add("providers.ollama-model", "Ollama", "Ollama Model", setting("ollamaModel"),
           "Which Ollama model writes the summary.", {"keys", "ollama", "model", "llama"},
           provider("ollama"))
      .add("providers.local-model", "On this computer", "On this computer Model",
           setting("llmModelOverride"),
           "Which on-device model writes the summary. Automatic picks by transcript length.",
           {"keys", "local", "mlx", "on-device", "offline", "model override", "llama", "qwen",
            "automatic"},
           provider("local-mlx"))
      .add("providers.test", "Providers", "Test connection", action(),
           "Make one small live request with the values above to check the key, model and "
           "endpoint.",
           {"test", "check", "connection", "verify", "validate"},
           only(Req::Kind::anyTestableProvider))
      .take();
}

// The silence stop here belongs to recordings and uses autoStopSilenceSeconds, apart from the
// quick note value listed under General. The two share synonyms such as "silence" and "timeout",
// so a search can give both, and their ids and segments tell them apart. The warning row goes with
// the stop row, since its lead only has a meaning before an automatic stop.
std::vector<SettingsIndexEntry> recordingsRows() {
  return Rows(SettingsSegment::recordings)
      .add("recordings.history", "Recent recordings", "See all recordings\u2026", action(),
           "Every recording Klovi has made, with its note and its summary status.",
           {"history", "past recordings", "recent", "transcripts", "re-summarize", "retry"})
      .add("recordings.retention", "Audio", "Keep audio for", setting("audioRetentionDays"),
           "Raw audio recordings older than this are deleted. 0 keeps them forever.",
           {"retention", "delete audio", "days", "storage", "disk space", "keep", "cleanup"})
      .add("recordings.auto-stop", "Auto-stop on silence",
           "Stop recording after a stretch of silence", setting("autoStopSilenceSeconds"),
           "Stops the recording after this many minutes of continuous silence on both the mic "
           "and system audio.",
           {"silence", "auto-stop", "auto stop", "timeout", "idle", "minutes"})
      .add("recordings.warn-before", "Auto-stop on silence", "Warn me before recording stops",
           setting("silenceWarnBeforeSeconds"),
           "Seconds of warning before Klovi stops a recording on its own.",
           {"warning", "warn", "lead time", "seconds before", "notice"})
      .take();
}

// The open row is the one action here with a command, so choosing it in the search can open the
// window directly. The three rows on where notes go each name a different field: the mode itself,
// the pinned note and the folder. Which of them applies depends on the chosen mode, as a pinned
// note needs a path while daily and weekly notes need a folder.
std::vector<SettingsIndexEntry> quickNotesRows() {
  return Rows(SettingsSegment::quickNotes)
      .add("quicknotes.enable", "", "Enable quick notes", setting("voiceCaptureEnabled"),
           "The hotkey capture that turns a spoken thought into a note.",
           {"voice capture", "quick note", "capture", "voice"})
      .add("quicknotes.open", "", "Open quick notes", command(Target::kOpenQuickNotesWindow),
           "Browse the quick notes kept in Klovi (the in-app inbox). Captures land here when you "
           "choose it, and whenever one can't reach your destination.",
           {"inbox", "viewer", "browse", "reader", "list"})
      .add("quicknotes.mode", "Quick notes go to", "Quick notes go to", setting("quickNoteMode"),
           "In-app inbox, a pinned note, a daily note or a weekly note.",
           {"destination", "placement", "inbox", "daily note", "weekly note", "pinned note",
            "where"},
           quickNoteField(QuickNoteField::mode))
      .add("quicknotes.note", "Quick notes go to", "Note", setting("quickNoteNote"),
           "Captures are appended to this existing note.", {"pinned note", "note path", "file"},
           quickNoteField(QuickNoteField::pinnedNote))
      .add("quicknotes.dir", "Quick notes go to", "Folder", setting("quickNoteDir"),
           "The folder the daily or weekly note is written into.", {"directory", "path", "folder"},
           quickNoteField(QuickNoteField::folder))
      .add("quicknotes.hotkey", "Hotkey", "Quick note", setting("quickNoteHotkey"),
           "The global shortcut that starts a quick note.",
           {"hotkey", "shortcut", "keyboard", "combo", "key binding"})
      .add("quicknotes.activation", "Hotkey", "Activation", setting("quickNoteActivation"),
           "Press to start and press again to stop, or hold to talk and release to finish.",
           {"hold to talk", "press to start", "toggle", "push to talk"})
      .add("quicknotes.engine", "Speech to text", "Speech engine", setting("quickNoteEngine"),
           "Which speech-to-text engine hears a quick note.",
           {"asr", "sondrel", "apple dictation", "parakeet", "accuracy", "speed", "recognition"})
      .add("quicknotes.cleanup", "Speech to text", "Tidy up quick notes with AI",
           setting("quickNoteCleanupEnabled"),
           "Adds punctuation and capitalization and drops filler words.",
           {"cleanup", "clean up", "tidy", "punctuation", "filler", "polish"})
      .take();
}

// No row has a requirement, so the hotkey and the permission can be found before dictation is
// turned on. The hotkey and activation rows share their synonyms with those of quick notes, and
// "Activation" is even the same label, so a result list needs the segment or section to tell them
// apart. The last two rows are actions without a command, as they have no stored value to edit.
std::vector<SettingsIndexEntry> dictationRows() {
  return Rows(SettingsSegment::dictation)
      .add("dictation.enable", "Dictation", "Enable dictation", setting("dictationEnabled"),
           "Speak into whatever app you are in; Klovi inserts the words.",
           {"dictate", "dictation", "speech to text", "type by voice"})
      .add("dictation.hotkey", "Dictation", "Dictation hotkey", setting("dictationHotkey"),
           "The global shortcut that starts dictation.",
           {"hotkey", "shortcut", "keyboard", "combo", "key binding"})
      .add("dictation.activation", "Dictation", "Activation", setting("dictationActivation"),
           "Hold to talk and release to insert, or press to start and press again to insert.",
           {"hold to talk", "press to start", "toggle", "push to talk"})
      .add("dictation.insertion", "Dictation", "Insertion", setting("dictationInsertion"),
           "How the dictated words reach the app you are in.",
           {"paste", "typing", "insert", "keystrokes", "clipboard"})
      .add("dictation.accessibility", "Dictation", "Accessibility access", action(),
           "The Accessibility permission dictation needs to insert text into other apps.",
           {"permission", "accessibility", "trust", "settings"})
      .add("dictation.test-insertion", "Dictation", "Test insertion", action(),
           "Insert a short phrase into the app you switch to, so you can see it work.",
           {"test", "try", "check"})
      .take();
}

}  // namespace klovi::app::internal
