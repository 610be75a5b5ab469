#include "ai/provider_fields.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "klovi/app/routes/local_model_choice.h"
#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/warning_note.h"
#include "klovi/platform/unicode.h"

namespace klovi::gui::ai {
namespace {

using S = klovi::app::KloviSettings;

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

constexpr std::string_view kRepoEmpty =
    "Empty. Klovi picks the model automatically until you enter a repo id.";

// The trailing column of a field row: 300 wide where the row has room, and
// narrower, down to about half, where it has not.
class FieldColumn final : public QWidget {
 public:
  explicit FieldColumn(QWidget* parent = nullptr) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMaximumWidth(ProviderFields::kFieldWidth);
  }
  QSize sizeHint() const override {
    return QSize(ProviderFields::kFieldWidth, QWidget::sizeHint().height());
  }
  QSize minimumSizeHint() const override {
    return QSize(ProviderFields::kFieldWidth / 2, QWidget::minimumSizeHint().height());
  }
};

// The row alignment and least height of a field row with (or without) a
// warning under its field: top and double, or centred and single.
void shape(kit::SettingsRow* row, bool warned) {
  const Qt::Alignment align = warned ? Qt::AlignTop : Qt::AlignVCenter;
  auto* layout = static_cast<QBoxLayout*>(row->layout());
  layout->setAlignment(row->label()->parentWidget(), align);
  layout->setAlignment(row->trailing(), align);
  row->setMinimumHeight(
      kit::minimumContentHeight(warned ? kit::RowHeight::Double : kit::RowHeight::Single) + 14);
}

}  // namespace

ProviderFields::ProviderFields(const std::string& id, RowParts parts, QWidget* parent)
    : QWidget(parent), id_(id), name_(text(ProvidersTabModel::displayName(id))), parts_(parts) {
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  if (id == "openai") {
    addText(QStringLiteral("API key"), "providers.openai-key", QStringLiteral("sk-..."), true,
            &S::openaiAPIKey, true);
    addMenu("providers.openai-model", &S::openaiModel);
  } else if (id == "anthropic") {
    addText(QStringLiteral("API key"), "providers.anthropic-key", QStringLiteral("sk-ant-..."),
            true, &S::anthropicAPIKey, true);
    addMenu("providers.anthropic-model", &S::anthropicModel);
  } else if (id == "azure") {
    addText(QStringLiteral("Endpoint"), "providers.azure-endpoint",
            QStringLiteral("https://YOUR-RESOURCE.openai.azure.com/"), false, &S::azureEndpoint,
            false);
    addText(QStringLiteral("API key"), "providers.azure-key", QString(), true, &S::azureAPIKey,
            false);
    addText(QStringLiteral("Deployment"), "providers.azure-deployment",
            QStringLiteral("gpt-4o-mini"), false, &S::azureDeployment, false);
    addText(QStringLiteral("API version"), "providers.azure-api-version",
            text(S::Defaults::azureAPIVersion), false, &S::azureAPIVersion, false);
  } else if (id == "ollama") {
    addText(QStringLiteral("Endpoint"), "providers.ollama-endpoint",
            text(S::Defaults::ollamaEndpoint), false, &S::ollamaEndpoint, true);
    addText(QStringLiteral("API key (optional)"), "providers.ollama-key", QString(), true,
            &S::ollamaAPIKey, true,
            QStringLiteral(
                "Optional. Only for an Ollama behind a proxy or a server that needs a key."));
    addMenu("providers.ollama-model", &S::ollamaModel);
  } else {
    addLocalModel();
  }
  sync();
}

QWidget* ProviderFields::trailingColumn(QWidget* field, QVBoxLayout*& column) {
  auto* holder = new FieldColumn();
  column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // A text field takes the column's width; a menu keeps its own, at the
  // trailing edge.
  const bool natural = field->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed;
  column->addWidget(field, 0, natural ? Qt::AlignRight : Qt::Alignment());
  return holder;
}

void ProviderFields::put(QWidget* row, const char* anchor) {
  if (anchor == nullptr) {
    rows_->addWidget(row);
    return;
  }
  rows_->addWidget(
      new kit::SettingAnchor(QString::fromLatin1(anchor), row, parts_.focus, parts_.clock));
}

QLineEdit* ProviderFields::addText(const QString& label, const char* anchor,
                                   const QString& placeholder, bool secure, Member member,
                                   bool countsCommits, const std::optional<QString>& info) {
  auto* field = new QLineEdit();
  field->setPlaceholderText(placeholder);
  if (secure) field->setEchoMode(QLineEdit::Password);
  field->setAccessibleName(name_ + QLatin1Char(' ') + label);
  QVBoxLayout* column = nullptr;
  QWidget* trailing = trailingColumn(field, column);
  auto* row = new kit::SettingsRow(
      kit::SettingsRowOptions{
          .label = label, .info = info, .labelWidth = kLabelWidth, .presenter = &parts_.hints},
      trailing);
  put(row, anchor);
  kit::FieldOptions options;
  if (countsCommits) options.onCommit = [this] { parts_.model.credentialCommitted(id_); };
  kit::FieldBehaviour::attach(field, std::move(options));
  connect(field, &QLineEdit::textChanged, this, [this, member](const QString& typed) {
    if (syncing_) return;
    klovi::app::KloviSettings edited = parts_.model.settings();
    std::string value = typed.toStdString();
    if (edited.*member == value) return;
    edited.*member = std::move(value);
    parts_.model.edit(edited);
  });
  texts_.push_back(Text{field, member});
  return field;
}

void ProviderFields::addMenu(const char* anchor, Member member) {
  auto* menu = new QComboBox();
  menu->setEditable(true);
  menu->setInsertPolicy(QComboBox::NoInsert);
  menu->setAccessibleName(name_ + QStringLiteral(" Model"));
  menu->lineEdit()->setAccessibleName(menu->accessibleName());
  kit::SettingsMetrics::fitPicker(menu, std::nullopt);
  QVBoxLayout* column = nullptr;
  QWidget* trailing = trailingColumn(menu, column);
  auto* row = new kit::SettingsRow(
      kit::SettingsRowOptions{
          .label = QStringLiteral("Model"), .info = std::nullopt, .labelWidth = kLabelWidth},
      trailing);
  put(row, anchor);
  const Menu entry{menu, member};
  menus_.push_back(entry);
  connect(menu, &QComboBox::activated, this, [this, entry](int index) {
    if (syncing_) return;
    klovi::app::KloviSettings edited = parts_.model.settings();
    std::string chosen = entry.menu->itemData(index).toString().toStdString();
    if (edited.*entry.member == chosen) return;
    edited.*entry.member = std::move(chosen);
    parts_.model.edit(edited);
  });
  // A model id typed into the menu counts once it is committed.
  kit::FieldOptions options;
  options.onCommit = [this, entry] { commitMenuText(entry); };
  kit::FieldBehaviour::attach(menu->lineEdit(), std::move(options));
}

void ProviderFields::commitMenuText(const Menu& menu) {
  const QString typed = menu.menu->currentText();
  std::string chosen = typed.toStdString();
  for (int i = 0; i < menu.menu->count(); ++i) {
    if (menu.menu->itemText(i) == typed) {
      chosen = menu.menu->itemData(i).toString().toStdString();
      break;
    }
  }
  klovi::app::KloviSettings edited = parts_.model.settings();
  // Only Ollama has a meaning for no model (its first installed one).
  if (chosen.empty() && id_ != "ollama") {
    syncMenu(menu);
    return;
  }
  if (edited.*menu.member == chosen) {
    syncMenu(menu);
    return;
  }
  edited.*menu.member = std::move(chosen);
  parts_.model.edit(edited);
}

void ProviderFields::addLocalModel() {
  localModel_ = new QComboBox();
  localModel_->setAccessibleName(name_ + QStringLiteral(" Model"));
  for (const auto& row : klovi::app::LocalModelChoice::pickerRows()) {
    localModel_->addItem(text(row.label), text(row.id));
  }
  kit::SettingsMetrics::fitPicker(localModel_, std::nullopt);
  put(new kit::SettingsRow(
          kit::SettingsRowOptions{
              .label = QStringLiteral("Model"),
              .info = QStringLiteral("Which on-device model writes the summary. Automatic picks "
                                     "by transcript length. Larger models download the first "
                                     "time they are used."),
              .labelWidth = kLabelWidth,
              .presenter = &parts_.hints},
          localModel_),
      "providers.local-model");
  connect(localModel_, &QComboBox::activated, this, [this](int index) {
    parts_.model.chooseLocalModel(localModel_->itemData(index).toString().toStdString());
  });

  repo_ = new QLineEdit();
  repo_->setPlaceholderText(QStringLiteral("mlx-community/\u2026"));
  repo_->setAccessibleName(name_ + QStringLiteral(" Repo"));
  QVBoxLayout* column = nullptr;
  QWidget* trailing = trailingColumn(repo_, column);
  repoWarning_ = new kit::WarningNote(text(kRepoEmpty), {.asksForOneLine = true});
  column->addWidget(repoWarning_, 0, Qt::AlignRight);
  repoSettingsRow_ = new kit::SettingsRow(
      kit::SettingsRowOptions{.label = QStringLiteral("Repo"),
                              .info = QStringLiteral("A Hugging Face repo id in MLX format, for "
                                                     "example mlx-community/Llama-3.2-3B-"
                                                     "Instruct-4bit."),
                              .labelWidth = kLabelWidth,
                              .presenter = &parts_.hints},
      trailing);
  repoRow_ = repoSettingsRow_;
  put(repoRow_, nullptr);
  kit::FieldBehaviour::attach(repo_, {});
  connect(repo_, &QLineEdit::textChanged, this, [this](const QString& typed) {
    if (syncing_) return;
    klovi::app::KloviSettings edited = parts_.model.settings();
    edited.llmModelOverride = typed.toStdString();
    parts_.model.edit(edited);
  });
}

void ProviderFields::syncMenu(const Menu& menu) {
  const std::string current = parts_.model.settings().*menu.member;
  const auto options = parts_.model.models().options(id_, current);
  const QSignalBlocker hold(menu.menu);
  bool same = menu.menu->count() == static_cast<int>(options.size());
  for (int i = 0; same && i < menu.menu->count(); ++i) {
    same = menu.menu->itemData(i).toString().toStdString() == options[i].id &&
           menu.menu->itemText(i).toStdString() == options[i].name;
  }
  // Text being typed into the menu stays until it is committed.
  const bool typing = menu.menu->lineEdit()->hasFocus();
  if (!same) {
    const QString kept = menu.menu->currentText();
    menu.menu->clear();
    for (const auto& option : options) menu.menu->addItem(text(option.name), text(option.id));
    if (typing) menu.menu->setEditText(kept);
  }
  if (typing) return;
  const int at = menu.menu->findData(text(current));
  menu.menu->setCurrentIndex(at);
  if (at < 0) menu.menu->setEditText(text(current));
}

void ProviderFields::syncLocal() {
  const std::string choice = parts_.model.modelChoiceId();
  {
    const QSignalBlocker hold(localModel_);
    localModel_->setCurrentIndex(localModel_->findData(text(choice)));
  }
  const bool custom = choice == ProvidersTabModel::kCustomChoice;
  repoRow_->setVisible(custom);
  const std::string& raw = parts_.model.settings().llmModelOverride;
  const bool empty = platform::unicode::trimWhiteSpace(raw).empty();
  repoWarning_->setVisible(custom && empty);
  shape(repoSettingsRow_, empty);
}

void ProviderFields::sync() {
  syncing_ = true;
  const klovi::app::KloviSettings& settings = parts_.model.settings();
  for (const Text& entry : texts_) {
    const QString wanted = text(settings.*entry.member);
    if (entry.field->text() != wanted) entry.field->setText(wanted);
  }
  for (const Menu& menu : menus_) syncMenu(menu);
  if (localModel_ != nullptr) {
    if (repo_->text() != text(settings.llmModelOverride)) {
      repo_->setText(text(settings.llmModelOverride));
    }
    syncLocal();
  }
  syncing_ = false;
}

}  // namespace klovi::gui::ai
