#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::quick_notes {
namespace {

using Indicator = klovi::voice::HUDViewState::Indicator;

constexpr int kWidth = 360;
constexpr int kTopMargin = 40;  // below the desktop's top panel
constexpr int kPathWidth = kWidth - 80;

// The recording dot, or the spinner, which turns only while it shows.
class IndicatorView final : public QWidget {
 public:
  explicit IndicatorView(QWidget* parent) : QWidget(parent), timer_(this) {
    setFixedSize(18, 18);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

  void setIndicator(Indicator indicator) {
    indicator_ = indicator;
    setVisible(indicator != Indicator::none);
    setAccessibleName(indicator == Indicator::recordDot ? QStringLiteral("Recording")
                                                        : QStringLiteral("Working"));
    if (indicator == Indicator::spinner) {
      timer_.start();
    } else {
      timer_.stop();
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (indicator_ == Indicator::recordDot) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0xff, 0x45, 0x3a));
      painter.drawEllipse(box);
      return;
    }
    // Twelve strokes, the leading one brightest.
    const QPointF centre = box.center();
    const double outer = box.width() / 2;
    for (int i = 0; i < 12; ++i) {
      const double turn = (angle_ - i * 30) * M_PI / 180.0;
      QColor stroke = Qt::white;
      stroke.setAlphaF(std::max(0.15, 1.0 - i / 12.0));
      painter.setPen(QPen(stroke, 2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(centre + QPointF(std::cos(turn), std::sin(turn)) * outer * 0.45,
                       centre + QPointF(std::cos(turn), std::sin(turn)) * outer);
    }
  }

 private:
  Indicator indicator_ = Indicator::none;
  QTimer timer_;
  int angle_ = 0;
};

QLabel* label(QWidget* parent, const QString& name) {
  auto* made = new QLabel(parent);
  made->setAccessibleName(name);
  made->setWordWrap(true);
  made->setTextInteractionFlags(Qt::NoTextInteraction);
  return made;
}

}  // namespace

struct QuickNoteHUDPresenter::Panel {
  // Parentless: a window of its own, deleted with the presenter.
  std::unique_ptr<QWidget> window;
  IndicatorView* indicator = nullptr;
  QLabel* text = nullptr;
  QLabel* detail = nullptr;
  QProgressBar* meter = nullptr;
  QLabel* keptPath = nullptr;
  QPushButton* import = nullptr;
  QToolButton* close = nullptr;
};

QuickNoteHUDPresenter::QuickNoteHUDPresenter(QObject* parent) : QObject(parent) {}

QuickNoteHUDPresenter::~QuickNoteHUDPresenter() = default;

QWidget* QuickNoteHUDPresenter::window() const { return panel_ ? panel_->window.get() : nullptr; }

void QuickNoteHUDPresenter::render(const std::optional<klovi::voice::HUDViewState>& state) {
  if (state == shown_) return;
  shown_ = state;
  if (!state) {
    if (panel_) panel_->window->hide();
    return;
  }
  if (!panel_) {
    panel_ = std::make_unique<Panel>();
    auto* window =
        new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                 Qt::WindowDoesNotAcceptFocus);
    panel_->window.reset(window);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAccessibleName(QStringLiteral("Quick note status"));
    window->setFixedWidth(kWidth);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf2));
    palette.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf2));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    window->setPalette(palette);

    auto* row = new QHBoxLayout(window);
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(10);
    panel_->indicator = new IndicatorView(window);
    row->addWidget(panel_->indicator, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    panel_->text = label(window, QStringLiteral("Status text"));
    QFont bold = panel_->text->font();
    bold.setBold(true);
    panel_->text->setFont(bold);
    column->addWidget(panel_->text);
    panel_->detail = label(window, QStringLiteral("Status detail"));
    column->addWidget(panel_->detail);
    panel_->meter = new QProgressBar(window);
    panel_->meter->setAccessibleName(QStringLiteral("Input level"));
    panel_->meter->setRange(0, 100);
    panel_->meter->setTextVisible(false);
    panel_->meter->setFixedHeight(6);
    column->addWidget(panel_->meter);
    panel_->keptPath = new QLabel(window);
    panel_->keptPath->setAccessibleName(QStringLiteral("Kept recording"));
    QFont small = panel_->keptPath->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    panel_->keptPath->setFont(small);
    column->addWidget(panel_->keptPath);
    panel_->import = new QPushButton(QStringLiteral("Import"), window);
    panel_->import->setAccessibleName(QStringLiteral("Import"));
    panel_->import->setFocusPolicy(Qt::NoFocus);
    column->addWidget(panel_->import, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    panel_->close = new QToolButton(window);
    panel_->close->setText(QStringLiteral("\u2715"));
    panel_->close->setAccessibleName(QStringLiteral("Close"));
    panel_->close->setAutoRaise(true);
    panel_->close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(panel_->close, 0, Qt::AlignTop);

    // The state at the click, not at the window's making.
    QObject::connect(panel_->import, &QPushButton::clicked, this, [this] {
      if (onImport && shown_ && shown_->keptAudioPath) onImport(*shown_->keptAudioPath);
    });
    QObject::connect(panel_->close, &QToolButton::clicked, this, [this] {
      if (onDismiss) onDismiss();
    });
  }

  Panel& panel = *panel_;
  panel.indicator->setIndicator(state->indicator);
  panel.text->setText(QString::fromStdString(state->text));
  QPalette textPalette = panel.window->palette();
  if (state->isError) {
    textPalette.setColor(QPalette::WindowText, kit::Brand::warningText(textPalette));
  }
  panel.text->setPalette(textPalette);
  panel.detail->setText(QString::fromStdString(state->detail.value_or("")));
  panel.detail->setVisible(state->detail.has_value());
  panel.meter->setVisible(state->level.has_value());
  panel.meter->setValue(
      static_cast<int>(std::lround(std::clamp(state->level.value_or(0.0), 0.0, 1.0) * 100)));
  const QString path = QString::fromStdString(state->keptAudioPath.value_or(""));
  panel.keptPath->setText(
      QFontMetrics(panel.keptPath->font()).elidedText(path, Qt::ElideMiddle, kPathWidth));
  panel.keptPath->setToolTip(path);
  panel.keptPath->setVisible(state->keptAudioPath.has_value());
  panel.import->setVisible(state->offersImport && state->keptAudioPath.has_value());
  panel.close->setVisible(state->isDismissible);

  QWidget& window = *panel.window;
  window.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window.move(area.center().x() - window.width() / 2, area.top() + kTopMargin);
  }
  window.show();
  window.raise();
}

}  // namespace klovi::gui::quick_notes
