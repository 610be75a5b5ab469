#include "klovi/gui/ai/providers_tab.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ai/provider_row.h"
#include "ai/row_parts.h"
#include "klovi/app/settings/llm_provider.h"
#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/reduced_motion.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_metrics.h"

namespace klovi::gui::ai {
namespace {

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

const QString kAutoInfo = QStringLiteral(
    "Turn on the providers Klovi may use, and drag to set the order it tries them in.");
const QString kPinnedInfo = QStringLiteral("Only the provider you picked above is used.");

// Room around the lifted copy for its shadow.
constexpr int kLiftMargin = 6;

}  // namespace

ProvidersTab::ProvidersTab(Parts parts, QWidget* parent) : QWidget(parent), parts_(parts) {
  setObjectName(QStringLiteral("providersTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);

  kit::SettingsSectionOptions choice;
  choice.title = QStringLiteral("Provider");
  choice.info = QStringLiteral(
      "Auto uses the first provider below that's turned on and ready. Pick one to always use "
      "it.");
  choice.presenter = &parts_.hints;
  auto* choiceSection = new kit::SettingsSection(choice, this);
  provider_ = new QComboBox();
  provider_->setAccessibleName(QStringLiteral("Provider"));
  for (klovi::app::LLMProvider provider : klovi::app::kAllLLMProviders) {
    provider_->addItem(text(klovi::app::displayName(provider)),
                       text(klovi::app::rawValue(provider)));
  }
  kit::SettingsMetrics::fitPicker(provider_, std::nullopt);
  auto* choiceRow = new kit::SettingsRow(
      kit::SettingsRowOptions{
          .label = QStringLiteral("Provider"), .info = std::nullopt, .labelWidth = kLabelWidth},
      provider_);
  choiceSection->card()->addRow(new kit::SettingAnchor(QStringLiteral("providers.provider"),
                                                       choiceRow, parts_.focus, parts_.clock));
  column->addWidget(choiceSection);
  connect(provider_, &QComboBox::activated, this, [this](int index) {
    const auto picked =
        klovi::app::parseLLMProvider(provider_->itemData(index).toString().toStdString());
    klovi::app::KloviSettings edited = parts_.model.settings();
    if (!picked || edited.llmProvider == *picked) return;
    edited.llmProvider = *picked;
    parts_.model.edit(edited);
  });

  kit::SettingsSectionOptions order;
  order.title = QStringLiteral("Providers");
  order.info = kAutoInfo;
  order.presenter = &parts_.hints;
  auto* orderSection = new kit::SettingsSection(order);
  listInfo_ = orderSection->header()->findChild<kit::InfoHint*>();
  column->addWidget(new kit::SettingAnchor(QStringLiteral("providers.auto-order"), orderSection,
                                           parts_.focus, parts_.clock, this));
  list_ = orderSection->card();
  listLayout_ = static_cast<QVBoxLayout*>(list_->layout());
  const RowParts rowParts{parts_.model, parts_.clock, parts_.hints, parts_.focus,
                          parts_.reduceMotion};
  for (std::string_view id : klovi::app::ProviderOrder::kCanonical) {
    auto* row = new ProviderRow(std::string(id), rowParts);
    static_cast<kit::SettingsCard*>(list_)->addRow(row);
    rows_[std::string(id)] = row;
  }
  lifted_ = new LiftedRow(list_);
  lifted_->hide();
  grab_ = std::make_unique<kit::EasedValue>(parts_.clock, 0.2,
                                            [this] { lifted_->setGrabbed(grab_->value()); });
  column->addStretch(1);

  connect(&parts_.model, &ProvidersTabModel::changed, this, &ProvidersTab::sync);
  connect(&parts_.focus, &kit::SettingsFocusChannel::targetChanged, this,
          &ProvidersTab::onFocusRequest);
  sync();
}

ProvidersTab::~ProvidersTab() = default;

ProviderRow* ProvidersTab::row(const std::string& id) const {
  const auto found = rows_.find(id);
  if (found == rows_.end() || !found->second->parentWidget()->isVisibleTo(list_)) return nullptr;
  return found->second;
}

QWidget* ProvidersTab::liftedRow() const { return lifted_->isVisible() ? lifted_ : nullptr; }

void ProvidersTab::onFocusRequest() {
  if (const auto& target = parts_.focus.target()) {
    parts_.model.openRowForFocusedSetting(target->id.toStdString());
  }
}

void ProvidersTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  dormant_ = false;
  parts_.model.appear();
  onFocusRequest();
  sync();
}

void ProvidersTab::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Off screen the rows are left as they are (the window may be going
  // away around them) and brought up to date when shown again.
  dormant_ = true;
  parts_.model.disappear();
  // The tab starts afresh the next time it is shown.
  parts_.model.forget();
}

void ProvidersTab::arrange(const std::vector<std::string>& order) {
  if (order == arranged_) return;
  arranged_ = order;
  // The card's rows are the holders its addRow made; the rules go between
  // the rows shown.
  for (auto& [id, row] : rows_) listLayout_->removeWidget(row->parentWidget());
  for (QWidget* rule : rules_) listLayout_->removeWidget(rule);
  auto* card = static_cast<kit::SettingsCard*>(list_);
  while (rules_.size() + 1 < order.size()) {
    QWidget* rule = card->addRule();
    listLayout_->removeWidget(rule);
    rules_.push_back(rule);
  }
  int at = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) {
      listLayout_->insertWidget(at++, rules_[i - 1]);
      rules_[i - 1]->show();
    }
    QWidget* holder = rows_.at(order[i])->parentWidget();
    listLayout_->insertWidget(at++, holder);
    holder->show();
  }
  for (std::size_t i = order.size() == 0 ? 0 : order.size() - 1; i < rules_.size(); ++i) {
    listLayout_->addWidget(rules_[i]);
    rules_[i]->hide();
  }
  for (auto& [id, row] : rows_) {
    if (std::find(order.begin(), order.end(), id) != order.end()) continue;
    listLayout_->addWidget(row->parentWidget());
    row->parentWidget()->hide();
  }
}

void ProvidersTab::syncLifted() {
  const auto& drag = parts_.model.dragging();
  if (!drag || !rows_.contains(drag->id) || arranged_.empty()) {
    if (!liftedId_.empty()) {
      liftedId_.clear();
      lifted_->hide();
      grab_->moveTo(0, true);
    }
    return;
  }
  ProviderRow* row = rows_.at(drag->id);
  QWidget* header = row->header();
  if (liftedId_ != drag->id) {
    liftedId_ = drag->id;
    // Drawn closed and before its own place empties.
    lifted_->setPicture(header->grab());
    lifted_->resize(header->size() + QSize(2 * kLiftMargin, 2 * kLiftMargin));
    lifted_->show();
    lifted_->raise();
    grab_->moveTo(1, parts_.reduceMotion || kit::motionReduced(this));
  }
  // From the list's top, where the first row stands (the rows' own
  // places are laid out again only on a later turn).
  const int top = listLayout_->contentsMargins().top();
  const QPoint origin = header->mapTo(list_, QPoint(0, 0));
  lifted_->move(origin.x() - kLiftMargin,
                top + static_cast<int>(parts_.model.liftedTop()) - kLiftMargin);
}

void ProvidersTab::sync() {
  if (dormant_) return;
  ProvidersTabModel& model = parts_.model;
  {
    const QSignalBlocker hold(provider_);
    provider_->setCurrentIndex(
        provider_->findData(text(klovi::app::rawValue(model.settings().llmProvider))));
  }
  const bool automatic = model.automatic();
  if (listInfo_ != nullptr) listInfo_->setHintText(automatic ? kAutoInfo : kPinnedInfo);
  const auto rows = model.rows();
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row.id);
  arrange(order);
  syncLifted();
  for (const auto& row : rows) rows_.at(row.id)->sync(row.enabled);
  const std::optional<std::string> anchored = model.anchoredTestProviderId();
  if (anchored != anchored_) {
    anchored_ = anchored;
    for (auto& [id, row] : rows_) row->setAnchoredTest(anchored && *anchored == id);
  }
}

}  // namespace klovi::gui::ai
