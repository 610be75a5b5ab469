/*
 * Puts off asking the base style for a standard icon until something first draws, measures or
 * queries it. standardIcon packs the request into a Source and returns an icon whose engine
 * forwards each query to the real icon, made on the first one and kept in that Source. Cloned
 * engines share the Source, so the base style is asked at most once per standardIcon call.
 */
#include "klovi/gui/app/deferred_icon_style.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace klovi::gui::app {
namespace {

// An icon made on its first use, then shared by every copy of it.
class DeferredEngine : public QIconEngine {
 public:
  struct Source {
    std::function<QIcon()> make;
    std::optional<QIcon> made;
  };

  explicit DeferredEngine(std::shared_ptr<Source> source) : source_(std::move(source)) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }

  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return icon().pixmap(size, scale, mode, state);
  }

  bool isNull() override { return icon().isNull(); }
  QString iconName() override { return icon().name(); }
  // The clone gets the same Source, so an icon made through either engine serves both.
  QIconEngine* clone() const override { return new DeferredEngine(source_); }
  QString key() const override { return QStringLiteral("KloviDeferred"); }

 private:
  const QIcon& icon() {
    // An empty icon counts as made too: if the base style was gone at the first use, this icon
    // stays empty.
    if (!source_->made) source_->made = source_->make();
    return *source_->made;
  }

  std::shared_ptr<Source> source_;
};

}  // namespace

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                      const QWidget* widget) const {
  // The option is the caller's for the call only: what the styles read of
  // it for an icon (the layout direction) is kept.
  QStyleOption kept;
  const bool hasOption = option != nullptr;
  if (hasOption) kept = *option;
  auto source = std::make_shared<DeferredEngine::Source>();
  // Runs long after the call has returned, so everything is held by value. The style and the
  // widget may be destroyed first: without the style the icon is empty, without the widget the
  // style is asked with a null one.
  source->make = [style = QPointer<QStyle>(baseStyle()), icon, kept, hasOption,
                  widget = QPointer<const QWidget>(widget)] {
    if (style.isNull()) return QIcon();
    return style->standardIcon(icon, hasOption ? &kept : nullptr, widget.data());
  };
  return QIcon(new DeferredEngine(std::move(source)));
}

}  // namespace klovi::gui::app
