/*
 * Builds the settings section with the model and language pickers and keeps both in step with the
 * stored settings. A pick copies the current settings, changes one field and hands the copy to the
 * auto-save controller. The controller's settingsChanged signal runs sync, which refills a menu
 * whose entries differ and selects the stored id. The pickers listen to activated, which Qt emits
 * for a person's choice only, so a selection made by sync writes nothing back.
 */
#include "klovi/gui/ai/transcription_tab.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "klovi/gui/ai/transcription_choices.h"
#include "klovi/gui/kit/settings_layout.h"

namespace klovi::gui::ai {
namespace {

using Entry = TranscriptionChoices::Entry;

QString text(const std::string& value) { return QString::fromStdString(value); }

// A menu that asks for the tab's picker width and gives up what the row
// lacks: the label column and the picker together are wider than the home
// window's content column, and a fixed width would run past the card.
class FittingMenu : public QComboBox {
 public:
  QSize sizeHint() const override {
    return {TranscriptionTab::kPickerWidth, QComboBox::sizeHint().height()};
  }
  QSize minimumSizeHint() const override {
    return {TranscriptionTab::kPickerMinimumWidth, QComboBox::minimumSizeHint().height()};
  }
};

// Fills `menu` with `entries` (when they changed) and selects `current`.
void fillMenu(QComboBox* menu, const std::vector<Entry>& entries, const std::string& current) {
  // Keeps the menu's listeners from hearing the clear, the refill and the selection as changes; it
  // lifts when the function returns.
  const QSignalBlocker hold(menu);
  // The counts are compared first, so that entries[i] stays in range in the loop, which stops at
  // the first difference.
  bool same = menu->count() == static_cast<int>(entries.size());
  for (int i = 0; same && i < menu->count(); ++i) {
    same = menu->itemData(i).toString() == text(entries[i].id) &&
           menu->itemText(i) == text(entries[i].label);
  }
  if (!same) {
    menu->clear();
    for (const Entry& entry : entries) menu->addItem(text(entry.label), text(entry.id));
  }
  // An id the menu does not hold gives -1 from findData, which leaves the menu with nothing
  // selected.
  menu->setCurrentIndex(menu->findData(text(current)));
}

}  // namespace

TranscriptionTab::TranscriptionTab(Parts parts, QWidget* parent) : QWidget(parent), parts_(parts) {
  setObjectName(QStringLiteral("transcriptionTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  kit::SettingsSectionOptions options;
  options.title = QStringLiteral("Transcription");
  options.presenter = &parts_.hints;
  auto* section = new kit::SettingsSection(options, this);
  column->addWidget(section);
  column->addStretch(1);

  auto row = [&](const char* anchor, const QString& label, const QString& info) {
    auto* menu = new FittingMenu();
    menu->setAccessibleName(label);
    // With the Preferred policy the menu may shrink below its hint, down to kPickerMinimumWidth,
    // but never grows past kPickerWidth.
    menu->setMaximumWidth(kPickerWidth);
    menu->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* settingsRow = new kit::SettingsRow(
        kit::SettingsRowOptions{
            .label = label, .info = info, .labelWidth = kLabelWidth, .presenter = &parts_.hints},
        menu);
    section->card()->addRow(new kit::SettingAnchor(QString::fromLatin1(anchor), settingsRow,
                                                   parts_.focus, parts_.clock));
    return menu;
  };
  model_ = row("transcription.model", QStringLiteral("Model"),
               QStringLiteral("Used for meeting recordings, and for quick notes and dictation "
                              "when their Speech engine is Most accurate (recommended). Runs "
                              "entirely on your computer; larger models are more accurate but "
                              "slower."));
  language_ = row("transcription.language", QStringLiteral("Language"),
                  QStringLiteral("Auto-detect works for most meetings. Pick a language only to "
                                 "force it. Transcription handles many languages; summary "
                                 "quality depends on your provider."));
  connect(model_, &QComboBox::activated, this, [this](int index) {
    // Copied at the moment of the pick, so that the other settings go back as they are now and not
    // as they were when the tab was made.
    klovi::app::KloviSettings edited = parts_.settings.settings();
    edited.sondrelModel = model_->itemData(index).toString().toStdString();
    parts_.settings.setSettings(edited);
  });
  connect(language_, &QComboBox::activated, this, [this](int index) {
    klovi::app::KloviSettings edited = parts_.settings.settings();
    edited.language = language_->itemData(index).toString().toStdString();
    parts_.settings.setSettings(edited);
  });
  connect(&parts_.settings, &klovi::app::SettingsAutoSaveController::settingsChanged, this,
          &TranscriptionTab::sync);
  // The signal tells only of later changes, so the first fill is done here.
  sync();
}

void TranscriptionTab::sync() {
  const klovi::app::KloviSettings& settings = parts_.settings.settings();
  // The options and the selection come from the same settings, so a stored model outside the
  // curated list is in the menu before it is looked up.
  fillMenu(model_, TranscriptionChoices::modelOptions(settings), settings.sondrelModel);
  fillMenu(language_, TranscriptionChoices::languageOptions(settings), settings.language);
}

}  // namespace klovi::gui::ai
