/*
 * Builds a settings card with switches for launch at login, automatic update checks and analytics,
 * a login item caption with a link-like button, and a button that checks for updates now. The
 * models own the state: a user's toggle writes to the login item or the updater, and refresh()
 * then reads the result back into the widgets. Signals from both models and the show event lead to
 * the same refresh(). The syncing_ flag marks changes made by refresh(), so that the toggled
 * handlers do not write them back.
 */
#include "klovi/gui/general/startup_updates_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/text_label.h"
#include "kit/wrapped_label.h"
#include "klovi/app/settings/system_profiling_preference.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/switch_button.h"

namespace klovi::gui::general {
namespace {

using klovi::app::SystemProfilingPreference;

// A string view need not end in a null byte, so its length is passed along.
QString text(std::string_view words) {
  return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
}

kit::SwitchButton* makeSwitch(const QString& title, bool reduceMotion) {
  auto* toggle = new kit::SwitchButton(title);
  toggle->setAccessibleName(title);
  toggle->setCheckable(true);
  toggle->setReduceMotion(reduceMotion);
  return toggle;
}

QFont captionFont(QFont font) { return kit::scaledFont(font, 0.85); }

}  // namespace

StartupUpdatesSection::StartupUpdatesSection(klovi::app::LoginItemModel& loginItem,
                                             Updater& updater, Host host, QWidget* parent)
    : QWidget(parent), loginItem_(loginItem), updater_(updater), host_(host) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* section =
      new kit::SettingsSection(kit::SettingsSectionOptions{.title = QString::fromUtf8(kTitle),
                                                           .info = std::nullopt,
                                                           .trailing = nullptr,
                                                           .presenter = &host_.hints},
                               this);
  column->addWidget(section);
  kit::SettingsCard* card = section->card();
  // Wraps a whole row or a single item of a row under a settings id; the updates row below needs
  // one id for its switch and another for its button.
  const auto anchored = [this](const char* id, QWidget* row) {
    return new kit::SettingAnchor(QString::fromLatin1(id), row, host_.channel, host_.clock);
  };

  // 1: launch at login.
  login_ = makeSwitch(QString::fromUtf8(kLaunchAtLogin), host_.reduceMotion);
  auto* loginRow = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  loginRow->addItem(switchWithInfo(login_, QString::fromUtf8(kLaunchAtLoginInfo)));
  loginRow->addSpace();
  card->addRow(anchored("general.launch-at-login", loginRow));
  // toggled fires for setChecked() as well as for a click, so changes that come from showChecked()
  // are dropped here, or a read would turn into a write.
  connect(login_, &QAbstractButton::toggled, this, [this](bool on) {
    if (syncing_) return;
    loginItem_.setEnabled(on);
    // The switch shows the state read back, not the wish.
    refresh();
  });

  // 2: the login item's caption and its way to the settings.
  captionLine_ = new QWidget();
  auto* captionRow = new QHBoxLayout(captionLine_);
  captionRow->setContentsMargins(0, 0, 0, 7);
  captionRow->setSpacing(8);
  caption_ = new kit::WrappedLabel(captionLine_);
  caption_->setTextFormat(Qt::PlainText);
  caption_->setWordWrap(true);
  caption_->setFont(captionFont(caption_->font()));
  caption_->setPalette(kit::Brand::secondaryText(caption_->palette()));
  captionRow->addWidget(caption_, 1, Qt::AlignTop);
  openLoginItems_ = new QPushButton(QString::fromUtf8(kOpenLoginItems), captionLine_);
  openLoginItems_->setAccessibleName(openLoginItems_->text());
  openLoginItems_->setCursor(Qt::PointingHandCursor);
  openLoginItems_->setFont(captionFont(openLoginItems_->font()));
  // A link's look: no frame or padding, so that its text stands on the
  // caption's first line; the keyboard's focus underlines it.
  openLoginItems_->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0px; background: transparent; color: "
                     "%1; } QPushButton:focus { text-decoration: underline; }")
          .arg(openLoginItems_->palette().color(QPalette::Link).name()));
  captionRow->addWidget(openLoginItems_, 0, Qt::AlignTop);
  // refresh() hides the parent of captionLine_, so addRow() is relied on to put the line in a
  // holder of its own; with the card as direct parent, the whole card would vanish.
  card->addRow(captionLine_);
  connect(openLoginItems_, &QPushButton::clicked, this,
          [this] { loginItem_.openSystemSettings(); });

  card->addRule();

  // 4: automatic checks, and a check now.
  autoUpdate_ = makeSwitch(QString::fromUtf8(kAutoUpdate), host_.reduceMotion);
  check_ = new QPushButton(QString::fromUtf8(kCheckForUpdates));
  check_->setAccessibleName(check_->text());
  check_->setToolTip(QString::fromUtf8(kCheckForUpdatesTip));
  auto* updatesRow = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  updatesRow->addItem(anchored("general.auto-update",
                               switchWithInfo(autoUpdate_, QString::fromUtf8(kAutoUpdateInfo))));
  updatesRow->addSpace();
  updatesRow->addItem(anchored("general.check-updates", check_));
  card->addRow(updatesRow);
  connect(autoUpdate_, &QAbstractButton::toggled, this, [this](bool on) {
    if (syncing_) return;
    // A choice that cannot be stored changes nothing in the updater and emits nothing, so the
    // refresh after it puts the switch back. Turning it on may also start a check at once, which
    // disables this switch until the check ends.
    updater_.setAutomaticallyChecksForUpdates(on);
    refresh();
  });
  // Needs no refresh of its own: the updater reports the start and the end of a check through
  // canCheckForUpdatesChanged.
  connect(check_, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });

  card->addRule();

  // 6: anonymous analytics.
  analytics_ = makeSwitch(text(SystemProfilingPreference::kLabel), host_.reduceMotion);
  auto* analyticsRow = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
  analyticsRow->addItem(switchWithInfo(analytics_, text(SystemProfilingPreference::kHelp)));
  analyticsRow->addSpace();
  card->addRow(anchored("general.system-profile", analyticsRow));
  connect(analytics_, &QAbstractButton::toggled, this, [this](bool on) {
    if (syncing_) return;
    // If storing fails, the updater falls back to the stored value and may emit no change, so the
    // switch is read back here too.
    updater_.setSharesAnalytics(on);
    refresh();
  });

  connect(&loginItem_, &klovi::app::LoginItemModel::stateChanged, this,
          &StartupUpdatesSection::refresh);
  connect(&loginItem_, &klovi::app::LoginItemModel::captionChanged, this,
          &StartupUpdatesSection::refresh);
  connect(&updater_, &Updater::canCheckForUpdatesChanged, this, &StartupUpdatesSection::refresh);
  connect(&updater_, &Updater::automaticallyChecksForUpdatesChanged, this,
          &StartupUpdatesSection::refresh);
  connect(&updater_, &Updater::sharesAnalyticsChanged, this, &StartupUpdatesSection::refresh);
  refresh();
}

// Moves the switch into a new holder beside its info hint. The holder is returned without a
// parent, so the caller must place it.
QWidget* StartupUpdatesSection::switchWithInfo(kit::SwitchButton* toggle, const QString& info) {
  auto* labelled = new QWidget();
  auto* row = new QHBoxLayout(labelled);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  toggle->setParent(labelled);
  row->addWidget(toggle);
  row->addWidget(new kit::InfoHint(info, host_.hints, labelled));
  return labelled;
}

void StartupUpdatesSection::showChecked(kit::SwitchButton* toggle, bool on) {
  // Not through a signal blocker: inside the toggled of a click, the
  // switch's knob hears of a change only by its signal.
  syncing_ = true;
  // setChecked() emits toggled before it returns, and only when the value differs, so the flag is
  // up for just as long as the handlers run.
  toggle->setChecked(on);
  syncing_ = false;
}

// Can run inside a toggled handler: a nested toggled returns early on syncing_, so the two do not
// call each other in a loop.
void StartupUpdatesSection::refresh() {
  showChecked(login_, loginItem_.isEnabled());
  const auto caption = loginItem_.caption();
  caption_->setText(caption ? QString::fromStdString(*caption) : QString());
  // The card's holder of the line, so that no padding stays behind it.
  captionLine_->parentWidget()->setVisible(caption.has_value());
  // The button sits in the caption line, so it can be seen only while there is a caption as well.
  openLoginItems_->setVisible(loginItem_.needsSystemSettings());

  // False while a check runs and when no feed address is stored. The automatic switch is greyed
  // then too but still shows the stored choice.
  const bool canCheck = updater_.canCheckForUpdates();
  showChecked(autoUpdate_, updater_.automaticallyChecksForUpdates());
  autoUpdate_->setEnabled(canCheck);
  check_->setEnabled(canCheck);
  showChecked(analytics_, updater_.sharesAnalytics());
}

void StartupUpdatesSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Picks up a login item that was changed elsewhere while the section was hidden.
  refresh();
}

}  // namespace klovi::gui::general
