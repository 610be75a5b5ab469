/*
 * Shows the Apple Notes setup as a card whose body follows the stage of the setup model. Presses
 * go to that model, and its signals come back to the card, which builds a new body when the stage
 * differs and otherwise refreshes the account and folder choices in place. A changed choice is
 * then written into the destination step and the owner is told. Each showing that the program
 * itself causes first loads the configured profile, if there is one, and takes the resulting
 * values as the baseline for later changes.
 */
#include "klovi/gui/destinations/apple_notes_card.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "destinations/card_layout.h"
#include "destinations/destination_texts.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/app/notes/notes_setup_routing.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/platform/unicode.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::column;
using internal::MarkedLine;
using internal::q;
using internal::row;
using internal::TextSize;
using internal::titled;
using internal::Tone;
using internal::ToneLabel;
using Kind = core::NotesSetupStage::Kind;
using Mode = core::NotesDestinationSetup::QuickNoteMode;

namespace {

constexpr int kMenuWidth = 320;
constexpr int kFieldWidth = 260;

QString view(std::string_view text) { return QString::fromUtf8(text.data(), text.size()); }

// Trimmed as the model trims it when it judges the title.
std::string trimmed(const std::string& text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

// A pop-up menu of a card: its entries' values are kept as item data.
QComboBox* menu(const QString& name, QWidget* parent) {
  auto* m = new QComboBox(parent);
  m->setAccessibleName(name);
  m->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  m->setMaximumWidth(kMenuWidth);
  return m;
}

// The divider above the quick-note rows: 2 of space either side.
QWidget* divider(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = column(holder, 0);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->addWidget(new internal::Divider(holder));
  holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return holder;
}

// Finds the entry whose item data equals the value. No value or an unknown one gives 0, the
// "Choose…" entry of both menus: with ids a and b loaded, b gives 2 and a vanished c gives 0.
int indexOf(const QComboBox* box, const std::optional<std::string>& value) {
  if (!value) return 0;
  const int at = box->findData(q(*value));
  return at < 0 ? 0 : at;
}

// Must run after the index is set, since it copies the text showing at that moment.
void describeChoice(QComboBox* box) { box->setAccessibleDescription(box->currentText()); }

}  // namespace

// Plain pointers into the body of the browsing stage; the widgets belong to their Qt parents. They
// must not be used once that body is deleted, so rebuild drops this struct whenever it replaces
// the body.
struct AppleNotesCard::Browsing {
  QWidget* accountRow = nullptr;
  QComboBox* account = nullptr;
  ToneLabel* onlyAccount = nullptr;
  QWidget* folderRow = nullptr;
  QComboBox* folder = nullptr;
  QWidget* noFolders = nullptr;
  MarkedLine* shared = nullptr;
  QWidget* quick = nullptr;
  QComboBox* mode = nullptr;
  QWidget* nameRow = nullptr;
  QLineEdit* name = nullptr;
  ToneLabel* nameMissing = nullptr;
  ToneLabel* local = nullptr;
  // The lists last put into the menus. Before the first fill they hold no value, which differs
  // even from an empty list, so the "Choose…" entry is added in that case too.
  std::optional<std::vector<core::NotesAccountChoice>> accounts;
  std::optional<std::vector<core::NotesFolderChoice>> folders;
};

AppleNotesCard::AppleNotesCard(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  layout_ = column(this, 0);
  // Both signals lead to the same slot. When one action emits both, the second run finds the body
  // already built and the choice already seen.
  connect(&parts_.setup, &core::NotesDestinationSetup::stageChanged, this,
          &AppleNotesCard::modelChanged);
  connect(&parts_.setup, &core::NotesDestinationSetup::changed, this,
          &AppleNotesCard::modelChanged);
  localNotice_ = internal::localHomeNotice(parts_.step);
  rebuild();
}

AppleNotesCard::~AppleNotesCard() = default;

// Writes the setup's choice into the step. A saved place comes first, then the account and folder
// selected now; with neither, the notes selection is cleared and the selected kind stays as it
// was.
void AppleNotesCard::stage(const core::NotesDestinationSetup& setup, core::DestinationStep& step) {
  const auto selection = [&](std::string accountId, std::string accountName, std::string folderId,
                             std::string folderName, bool shared) {
    core::DestinationStep::NotesSelection made;
    made.accountId = std::move(accountId);
    made.accountName = std::move(accountName);
    made.folderId = std::move(folderId);
    made.folderName = std::move(folderName);
    made.folderShared = shared;
    // Mode and title are written in either mode, so a pinned title is kept while notes go to the
    // daily note. The title is trimmed here: " Ideas " is stored as "Ideas".
    made.appendMode = setup.quickNoteMode() == Mode::note ? "note" : "periodic";
    made.appendNoteTitle = trimmed(setup.pinnedNoteTitle());
    return made;
  };
  if (const auto saved = setup.savedPlaceForStaging()) {
    step.selectedKind = core::DestinationStep::Kind::appleNotes;
    step.notesSelection = selection(saved->accountId, saved->accountName, saved->folderId,
                                    saved->folderName, saved->folderShared);
    return;
  }
  const auto account = setup.selectedAccount();
  const auto folder = setup.selectedFolder();
  // A folder counts only together with its own account. With account B selected and a folder of
  // account A, the selection is cleared instead of mixing the two.
  if (account && folder && folder->accountId == account->id) {
    step.selectedKind = core::DestinationStep::Kind::appleNotes;
    step.notesSelection =
        selection(account->id, account->name, folder->id, folder->name, folder->shared);
    return;
  }
  step.notesSelection.reset();
}

void AppleNotesCard::stageAndTell() {
  // The step is written before the callback runs, so the listener finds the new selection in it.
  stage(parts_.setup, parts_.step);
  if (parts_.onStage) parts_.onStage();
}

void AppleNotesCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, for example when a minimised window is
  // restored. Seeding then would load the configured profile again over choices made since the
  // card was opened.
  if (event->spontaneous()) return;
  seed();
}

void AppleNotesCard::seed() {
  core::NotesDestinationSetup& setup = parts_.setup;
  const auto summary = parts_.step.readyDestinationSummary();
  const bool configuredHere = summary && summary->connectorId == "apple_notes";
  // The introduction's button names what it does for this destination.
  if (configuredHere != configuredHere_) built_.reset();
  configuredHere_ = configuredHere;
  if (configuredHere_) {
    if (const auto profile = parts_.step.configuredProfile()) setup.stageFrom(*profile);
  }
  // Taken after stageFrom, so the values loaded from the profile are the baseline that
  // modelChanged compares with.
  seen_ = Staged{setup.selectedFolderId(), setup.quickNoteMode(), setup.pinnedNoteTitle()};
  // Read at each showing, not at every keystroke.
  localNotice_ = internal::localHomeNotice(parts_.step);
  rebuild();
  // A complete choice is staged at the showing itself: it equals the baseline just taken, so
  // modelChanged would see no difference and leave it unstaged.
  if (setup.stage().kind == Kind::browsing && setup.selectedAccount() && setup.selectedFolder()) {
    stageAndTell();
  }
}

void AppleNotesCard::modelChanged() {
  const core::NotesDestinationSetup& setup = parts_.setup;
  // Runs before the checks below, so the body follows the model even while the card is hidden or
  // nothing needs staging.
  rebuild();
  const Staged now{setup.selectedFolderId(), setup.quickNoteMode(), setup.pinnedNoteTitle()};
  // Before the first seeding there is no baseline and nothing is staged. Folder, mode and title
  // are what is compared, so a signal for a new account alone stages nothing.
  if (!seen_ || *seen_ == now) return;
  // Recorded even while the card is hidden. The change is then not staged here; the next seeding
  // picks it up if the choice is complete.
  seen_ = now;
  if (isVisible()) stageAndTell();
}

void AppleNotesCard::rebuild() {
  const core::NotesSetupStage& stage = parts_.setup.stage();
  // The same stage keeps its widgets, so a title being typed does not lose its field, focus or
  // cursor when the model signals the change.
  if (built_ && *built_ == stage && body_) {
    if (stage.kind == Kind::browsing) refreshBrowsing();
    return;
  }
  // Focus inside the old view moves to the new one, so a keyboard walk
  // through the setup goes on where it was.
  const bool focused = internal::parkFocus(this, body_);
  if (body_) {
    body_->hide();
    // Deleted later: the press that moved the stage may still be running.
    body_->deleteLater();
  }
  // The old body lives on until its deferred deletion, and its menus still have their connections.
  // With this struct gone, their handlers return early instead of reaching for the old widgets.
  browsing_.reset();
  built_ = stage;
  shown_ = stage.kind;
  body_ = new QWidget(this);
  QVBoxLayout* inner = column(body_, stage.kind == Kind::browsing ? 10 : 8);
  switch (stage.kind) {
    case Kind::idle:
      buildIntroduction(inner);
      break;
    case Kind::working:
      inner->addWidget(internal::progressLine(q(stage.text), parts_.clock, body_));
      break;
    case Kind::explainer:
      buildExplainer(inner);
      break;
    case Kind::denied:
      buildDenied(inner);
      break;
    case Kind::unreachable:
      buildUnreachable(inner, stage.text);
      break;
    case Kind::problem:
      buildProblem(inner, stage.text);
      break;
    case Kind::browsing:
      buildBrowsing(inner);
      break;
  }
  layout_->addWidget(body_);
  // A child added to a parent that is already on screen does not appear at once by itself.
  body_->show();
  // A browsing body starts with empty menus and with its rows not yet sorted into shown and
  // hidden; this first refresh settles both before the focus order is set.
  if (stage.kind == Kind::browsing) refreshBrowsing();
  internal::orderFocus(body_, this);
  if (focused) internal::placeFocus(body_);
}

void AppleNotesCard::buildIntroduction(QVBoxLayout* inner) {
  inner->addWidget(new ToneLabel(view(kIntroduction), TextSize::callout, Tone::primary, body_));
  // Chosen once, when the body is built. That is why seed drops built_ when configuredHere_
  // changes: the stage alone would still match and the old title would stay.
  const QString title =
      configuredHere_ ? view(kChangeFolder) : view(core::DestinationRowLabel::setUpAppleNotes);
  auto* start = titled<kit::PrimaryButton>(title, body_);
  connect(start, &QPushButton::clicked, this, [this] { parts_.setup.begin(); });
  inner->addWidget(start);
}

void AppleNotesCard::buildExplainer(QVBoxLayout* inner) {
  auto* title = new MarkedLine(kit::Symbol::AccessRequest, view(kExplainerTitle), TextSize::callout,
                               Tone::primary, body_);
  title->label()->setSemibold(true);
  inner->addWidget(title);
  inner->addWidget(new ToneLabel(view(kExplainer), TextSize::callout, Tone::primary, body_));
  auto* go = titled<kit::PrimaryButton>(QStringLiteral("Continue"), body_);
  // Acknowledging comes first, so the setup goes on with the explainer already marked as read.
  connect(go, &QPushButton::clicked, this, [this] {
    parts_.setup.acknowledgeExplainer();
    parts_.setup.continueAfterExplainer();
  });
  inner->addWidget(go);
}

void AppleNotesCard::buildDenied(QVBoxLayout* inner) {
  auto* title = new MarkedLine(kit::Mark::Warning, view(kDeniedTitle), TextSize::callout,
                               Tone::warning, body_);
  title->label()->setSemibold(true);
  inner->addWidget(title);
  inner->addWidget(new ToneLabel(view(kDeniedHere), TextSize::callout, Tone::primary, body_));
  auto* again = titled<QPushButton>(QStringLiteral("Check again"), body_);
  connect(again, &QPushButton::clicked, this, [this] { parts_.setup.recheckPermission(); });
  auto* buttons = row(nullptr, 8);
  buttons->addWidget(again);
  // Takes up the spare width, so the button keeps its own size at the start of the line.
  buttons->addStretch(1);
  inner->addLayout(buttons);
}

void AppleNotesCard::buildUnreachable(QVBoxLayout* inner, const std::string& message) {
  auto* title = new MarkedLine(kit::Symbol::Unreachable, view(kUnreachableTitle), TextSize::callout,
                               Tone::warning, body_);
  title->label()->setSemibold(true);
  inner->addWidget(title);
  inner->addWidget(new ToneLabel(q(message), TextSize::callout, Tone::primary, body_));
  auto* again = titled<QPushButton>(QStringLiteral("Try again"), body_);
  connect(again, &QPushButton::clicked, this, [this] { parts_.setup.recheckPermission(); });
  inner->addWidget(again);
}

void AppleNotesCard::buildProblem(QVBoxLayout* inner, const std::string& message) {
  inner->addWidget(
      new MarkedLine(kit::Mark::Warning, q(message), TextSize::callout, Tone::warning, body_));
  auto* again = titled<QPushButton>(QStringLiteral("Try again"), body_);
  // Goes straight to loading the accounts, where the denied and unreachable stages go through
  // recheckPermission.
  connect(again, &QPushButton::clicked, this, [this] { parts_.setup.loadAccounts(); });
  inner->addWidget(again);
}

// Makes the rows once and leaves the account and folder entries, the current choices and the
// visibility to refreshBrowsing. The handlers write to the setup alone; the widgets catch up when
// its signals arrive.
void AppleNotesCard::buildBrowsing(QVBoxLayout* inner) {
  browsing_ = std::make_unique<Browsing>();
  Browsing& b = *browsing_;
  core::NotesDestinationSetup& setup = parts_.setup;

  b.accountRow = new QWidget(body_);
  auto* accountLine = row(nullptr, 8);
  b.accountRow->setLayout(accountLine);
  accountLine->addWidget(new QLabel(QStringLiteral("Account"), b.accountRow));
  b.account = menu(QStringLiteral("Account"), b.accountRow);
  accountLine->addWidget(b.account);
  accountLine->addStretch(1);
  // QComboBox emits activated for the user's own choice and not for changes made in code.
  // Clearing, filling and selecting in refreshBrowsing therefore do not come back here as a
  // selection, as they would with currentIndexChanged.
  connect(b.account, &QComboBox::activated, this, [this](int index) {
    if (!browsing_) return;
    parts_.setup.selectAccount(browsing_->account->itemData(index).toString().toStdString());
  });
  inner->addWidget(b.accountRow);
  b.onlyAccount = new ToneLabel(QString(), TextSize::callout, Tone::secondary, body_);
  inner->addWidget(b.onlyAccount);

  b.folderRow = new QWidget(body_);
  auto* folderLine = row(nullptr, 8);
  b.folderRow->setLayout(folderLine);
  folderLine->addWidget(new QLabel(QStringLiteral("Folder"), b.folderRow));
  b.folder = menu(QStringLiteral("Folder"), b.folderRow);
  folderLine->addWidget(b.folder);
  folderLine->addStretch(1);
  connect(b.folder, &QComboBox::activated, this, [this](int index) {
    if (!browsing_) return;
    const QString id = browsing_->folder->itemData(index).toString();
    // The "Choose…" entry carries an empty string as its data, so picking it clears the folder
    // instead of selecting an empty id.
    parts_.setup.setSelectedFolderId(id.isEmpty() ? std::nullopt
                                                  : std::optional<std::string>(id.toStdString()));
  });
  inner->addWidget(b.folderRow);

  b.noFolders = new QWidget(body_);
  auto* none = column(b.noFolders, 8);
  none->addWidget(new ToneLabel(view(kNoFolders), TextSize::callout, Tone::secondary, b.noFolders));
  auto* reload = titled<QPushButton>(QStringLiteral("Reload folders"), b.noFolders);
  connect(reload, &QPushButton::clicked, this, [this] { parts_.setup.loadFolders(); });
  none->addWidget(reload);
  inner->addWidget(b.noFolders);

  b.shared =
      new MarkedLine(kit::Symbol::SharedFolder, QString(), TextSize::caption, Tone::warning, body_);
  inner->addWidget(b.shared);

  b.quick = new QWidget(body_);
  auto* quick = column(b.quick, 10);
  quick->addWidget(divider(b.quick));
  auto* modeRow = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single, b.quick);
  modeRow->addItem(new QLabel(QStringLiteral("Quick notes go to")));
  modeRow->addItem(new kit::InfoHint(view(kQuickNotesInfo), parts_.hints));
  modeRow->addSpace(8);
  b.mode = new QComboBox;
  b.mode->setAccessibleName(QStringLiteral("Quick notes go to"));
  // The order of these two entries matters: refreshBrowsing selects by position, 0 for the daily
  // note and 1 for the pinned one, while the handler below reads the mode from the item data.
  b.mode->addItem(QStringLiteral("Daily note"), static_cast<int>(Mode::periodic));
  b.mode->addItem(QStringLiteral("Pinned note"), static_cast<int>(Mode::note));
  kit::SettingsMetrics::fitPicker(b.mode, std::nullopt);
  modeRow->addItem(b.mode);
  connect(b.mode, &QComboBox::activated, this, [this](int index) {
    if (!browsing_) return;
    parts_.setup.setQuickNoteMode(static_cast<Mode>(browsing_->mode->itemData(index).toInt()));
  });
  quick->addWidget(modeRow);

  b.nameRow = new QWidget(b.quick);
  auto* nameColumn = column(b.nameRow, 4);
  auto* nameLine = row(nullptr, 8);
  auto* nameLabel = new QWidget(b.nameRow);
  auto* nameLabelLine = row(nullptr, 5);
  nameLabel->setLayout(nameLabelLine);
  nameLabelLine->addWidget(new QLabel(QStringLiteral("Note name"), nameLabel));
  nameLabelLine->addWidget(new kit::InfoHint(view(kNoteNameInfo), parts_.hints, nameLabel));
  nameLine->addWidget(nameLabel);
  b.name = new QLineEdit(b.nameRow);
  b.name->setPlaceholderText(QStringLiteral("Quick notes"));
  b.name->setAccessibleName(QStringLiteral("Quick note name"));
  b.name->setMaximumWidth(kFieldWidth);
  // Filled before textChanged is connected, so this first text does not reach the handler.
  b.name->setText(q(setup.pinnedNoteTitle()));
  kit::FieldBehaviour::attach(b.name, {});
  connect(b.name, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Unlike activated, textChanged also fires when code sets the text. When refreshBrowsing
    // writes the model's title into the field, the two are equal by then, and this test ends the
    // round instead of sending the title back.
    if (text.toStdString() != parts_.setup.pinnedNoteTitle()) {
      parts_.setup.setPinnedNoteTitle(text.toStdString());
    }
  });
  nameLine->addWidget(b.name, 1);
  nameLine->addStretch(0);
  nameColumn->addLayout(nameLine);
  b.nameMissing = new ToneLabel(view(kNameMissing), TextSize::caption, Tone::warning, b.nameRow);
  nameColumn->addWidget(b.nameMissing);
  quick->addWidget(b.nameRow);

  b.local = new ToneLabel(QString(), TextSize::caption, Tone::secondary, b.quick);
  quick->addWidget(b.local);
  inner->addWidget(b.quick);
}

void AppleNotesCard::refreshBrowsing() {
  if (!browsing_) return;
  Browsing& b = *browsing_;
  const core::NotesDestinationSetup& setup = parts_.setup;

  const auto& accounts = setup.accounts();
  // Refilled only for a different list; the current entry is set on each run, because a refill
  // loses it and the model may have changed it alone.
  if (b.accounts != accounts) {
    b.accounts = accounts;
    b.account->clear();
    b.account->addItem(QStringLiteral("Choose\u2026"), QString());
    for (const auto& account : accounts) b.account->addItem(q(account.name), q(account.id));
  }
  b.account->setCurrentIndex(indexOf(b.account, setup.selectedAccountId()));
  describeChoice(b.account);
  // Two or more accounts give the menu, exactly one gives a line of text, and none hides both.
  b.accountRow->setVisible(accounts.size() >= 2);
  b.onlyAccount->setVisible(accounts.size() == 1);
  if (accounts.size() == 1) {
    b.onlyAccount->setText(QStringLiteral("Account: ") + q(accounts.front().name));
  }

  const auto account = setup.selectedAccount();
  const auto& folders = setup.folders();
  if (b.folders != folders) {
    b.folders = folders;
    b.folder->clear();
    b.folder->addItem(QStringLiteral("Choose\u2026"), QString());
    for (const auto& folder : folders) {
      // The suffix is for display: a shared folder "Team/Notes" reads "Team/Notes  (shared)",
      // while selection goes by the id in the item data and is not affected.
      b.folder->addItem(q(folder.displayPath) + (folder.shared ? QStringLiteral("  (shared)") : ""),
                        q(folder.id));
    }
  }
  b.folder->setCurrentIndex(indexOf(b.folder, setup.selectedFolderId()));
  describeChoice(b.folder);
  // Without an account neither row shows. With one, it is either the folder menu or the note
  // offering to reload, depending on whether the list is empty.
  b.folderRow->setVisible(account && !folders.empty());
  b.noFolders->setVisible(account && folders.empty());

  const auto folder = setup.selectedFolder();
  const auto warning = core::NotesSetupRouting::sharedWarning(folder);
  b.shared->setVisible(warning.has_value());
  if (warning) {
    // The same text goes to the label and to the accessible name, so a screen reader gets the
    // current warning.
    b.shared->label()->setText(q(*warning));
    b.shared->setAccessibleName(q(*warning));
  }

  // The whole quick-note block waits for a folder, and hiding it hides the name row and local
  // notice inside it.
  b.quick->setVisible(folder.has_value());
  b.mode->setCurrentIndex(setup.quickNoteMode() == Mode::note ? 1 : 0);
  describeChoice(b.mode);
  b.nameRow->setVisible(setup.quickNoteMode() == Mode::note);
  // Written only when the texts differ, since setText moves the cursor to the end and would
  // disturb typing in the middle of the name.
  if (b.name->text().toStdString() != setup.pinnedNoteTitle()) {
    b.name->setText(q(setup.pinnedNoteTitle()));
  }
  // This label sits inside nameRow, so an incomplete selection brings it into view only in pinned
  // mode and with a folder chosen.
  b.nameMissing->setVisible(!setup.hasCompleteSelection());
  // Uses the text that the constructor or the last seeding read, so a refresh at each keystroke
  // does not look it up again.
  b.local->setText(q(localNotice_));
}

}  // namespace klovi::gui::destinations
