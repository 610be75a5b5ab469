/*
 * Hosts the provider settings screen in a window-modal dialog, saves edits through a debounced
 * controller and, on Done, can start a verification run that continues after the dialog closes.
 * The first showing loads the settings file, points the controller at it and keeps a snapshot.
 * Done, rejection and destruction each flush pending edits. Only Done then reads the file again
 * and passes both snapshots to verification, provided the walkthrough's model step is still the
 * one this dialog was built with.
 */
#include "klovi/gui/walkthrough/cloud_model_setup_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "klovi/app/onboarding/cloud_summary_setup.h"
#include "klovi/gui/ai/providers_tab.h"
#include "klovi/gui/ai/providers_tab_model.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/return_key.h"

namespace klovi::gui::walkthrough {
namespace {

using klovi::app::CloudSummarySetup;
using klovi::app::KloviSettings;
using klovi::app::SettingsModel;

}  // namespace

// Members are initialised in the order the class declares them, not the order listed here. The
// header must therefore declare parts_ and env_ ahead of their users, settingsModel_ before
// autoSave_, and autoSave_ before providers_, which takes its raw pointer.
CloudModelSetupSheet::CloudModelSetupSheet(const klovi::app::AppStack& stack, Parts parts,
                                           QWidget* parent)
    : QDialog(parent),
      parts_(parts),
      env_(stack.env),
      models_(stack.walkthrough ? stack.walkthrough->models : nullptr),
      settingsModel_(parts_.services, parts_.refusals),
      // The real path comes with the first showing; nothing is written
      // before it.
      autoSave_(std::make_unique<klovi::app::SettingsAutoSaveController>(
          settingsModel_, parts_.scheduler,
          klovi::app::SettingsAutoSaveController::Options{.debounceInterval = 0.5,
                                                          .savedStatusHoldSeconds = 3})),
      hints_(parts_.clock),
      focus_([](int) {}),
      providers_(std::make_unique<ai::ProvidersTabModel>(
          ai::ProvidersTabModel::Params{.settings = autoSave_.get(),
                                        .sys = &parts_.services,
                                        .refusals = &parts_.refusals,
                                        .stateDir = env_.stateDir,
                                        .engineBin = env_.engineBin()})) {
  setObjectName(QStringLiteral("cloudModelSetup"));
  setWindowTitle(QStringLiteral("Cloud model setup"));
  setAccessibleName(windowTitle());
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which is why the horizontal bar can stay off.
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* padded = new QWidget(scroller_);
  auto* padding = new QVBoxLayout(padded);
  padding->setContentsMargins(20, 20, 20, 20);
  tab_ = new ai::ProvidersTab(ai::ProvidersTab::Parts{*providers_, parts_.clock, hints_, focus_},
                              padded);
  padding->addWidget(tab_);
  padding->addStretch(1);
  // The scroll area takes ownership of padded, and tab_ is its child, so deleting scroller_
  // destroys the whole screen.
  scroller_->setWidget(padded);
  column->addWidget(scroller_, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  column->addWidget(divider);

  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(12, 12, 12, 12);
  bar->addStretch(1);
  done_ = new kit::PrimaryButton(QStringLiteral("Done"), this);
  done_->setAccessibleName(done_->text());
  done_->setDefault(true);
  done_->setAutoDefault(true);
  connect(done_, &QPushButton::clicked, this, [this] { finish(); });
  bar->addWidget(done_);
  column->addLayout(bar);
  // Return on a provider's disclosure, info or menu button presses it, not
  // Done.
  kit::returnPressesFocusedButton(*this);
}

// Left to Qt, child widgets would be deleted by the base class destructor, after members such as
// providers_ are already gone. Hence the explicit delete.
CloudModelSetupSheet::~CloudModelSetupSheet() {
  // An edit still waiting for its debounce would go with the controller.
  autoSave_->flushPendingSave();
  // The screen reads its model to the end: it goes first.
  delete scroller_;
}

// before_ is never cleared, so hiding and showing again keeps the first snapshot and does not
// reload.
void CloudModelSetupSheet::setVisible(bool visible) {
  // Before the screen appears, so that it never asks the engine about the
  // defaults.
  if (visible && !before_) firstLoad();
  QDialog::setVisible(visible);
}

// before_ doubles as the mark that loading has happened. The move comes last because configure
// still needs the loaded settings.
void CloudModelSetupSheet::firstLoad() {
  const std::string& path = env_.configEnvPath;
  KloviSettings loaded = settingsModel_.load(path);
  autoSave_->configure(loaded, path);
  before_ = std::move(loaded);
}

// Escape and the window's close button arrive here too. Edits are kept, not rolled back, but no
// verification starts.
void CloudModelSetupSheet::reject() {
  autoSave_->flushPendingSave();
  QDialog::reject();
}

void CloudModelSetupSheet::finish() {
  // Flushing precedes the load so that an edit still waiting for its debounce can appear in the
  // second snapshot.
  autoSave_->flushPendingSave();
  const std::string& path = env_.configEnvPath;
  KloviSettings after = settingsModel_.load(path);
  // If the sheet was never shown there is no first snapshot, and both sides are then equal.
  KloviSettings before = before_.value_or(after);
  const klovi::app::AppStack* current = parts_.currentStack ? parts_.currentStack() : nullptr;
  // The sheet holds the step only weakly. Locking it keeps it alive until this method returns, or
  // gives null if it has already gone.
  const std::shared_ptr<klovi::app::ModelGateStep> step = models_.lock();
  // Identity is compared, not content: if the stack now holds a different step object, or has no
  // walkthrough, the edits stay saved but nothing is verified.
  const bool sameWalkthrough = step != nullptr && current != nullptr && current->walkthrough &&
                               current->walkthrough->models == step;
  // Closes the sheet on both paths, before the decision about verification.
  accept();
  if (!sameWalkthrough) return;
  // The run outlives the sheet: the settings model it commits through is
  // kept by its check, which lives as long as the run.
  auto writer = std::make_shared<SettingsModel>(parts_.services, parts_.refusals);
  platform::Services& sys = parts_.services;
  CloudSummarySetup::Check engine = CloudSummarySetup::engineCheck(
      env_.engineBin(), klovi::app::EngineSeams{sys.env, sys.clock, sys.fs, sys.random});
  // The body never uses writer. The capture is what keeps it alive once the local pointer goes out
  // of scope, so it must not be dropped as unused.
  CloudSummarySetup::Check check = [engine = std::move(engine), writer](
                                       const std::string& provider, const KloviSettings& settings,
                                       std::stop_token stop) {
    return engine(provider, settings, std::move(stop));
  };
  // The local writer still owns the model while the arguments are evaluated, so *writer is valid
  // even if check is moved first.
  verification_ =
      CloudSummarySetup::startVerification(step->cloudVerification(), std::move(before),
                                           std::move(after), path, *writer, std::move(check));
}

}  // namespace klovi::gui::walkthrough
