/*
 * Runs the rail's import tile: a button that takes files by drop or through an open panel and
 * passes both to the import queue. Its look is resolved from three inputs: a file drag somewhere
 * over the window, a drag over the tile itself, and a refusal showing in the queue. Code that
 * changes one of these then calls sync(), which renews caption, accessible name and picture, while
 * hover and focus only repaint. The queue answers through its refusal signal, so neither way in
 * reads the result of enqueuing.
 */
#include "klovi/gui/home/import_target.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "klovi/app/imports/import_picker_filter.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/gui/home/rail_control_style.h"
#include "klovi/gui/home/window_file_drag_tracker.h"
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::home {
namespace {

using klovi::app::ImportFiles;
using klovi::app::ImportTargetState;

constexpr int kWidth = 160;
constexpr int kMinHeight = 81;
constexpr int kMaxHeight = 93;
constexpr int kSideMargin = 12;
constexpr int kSpacing = 4;
constexpr double kRadius = 8;
constexpr double kOutlineWidth = 1.5;

// The glyph the tile shares in size and weight with the record button.
constexpr RailControlStyle::Glyph kGlyph = RailControlStyle::kImportGlyph;

// The length is passed on because a string_view need not end in a null character.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Scales the colour's own alpha instead of replacing it, so a colour at 0.5 scaled by 0.6 ends at
// 0.3.
QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
  return colour;
}

// The glyph's box: a bold symbol is drawn a little larger than its size.
double glyphBox() { return std::round(kGlyph.size * 1.08); }

// "tray.and.arrow.down" (a tray with an arrow going into it) and "nosign"
// (a ring with a slash), drawn in `box`.
void paintGlyph(QPainter& p, ImportTargetState state, const QRectF& box, const QColor& colour) {
  const double s = box.width();
  // The stroke grows with the box, so the symbol keeps its proportions at whatever size it is
  // drawn.
  const double stroke = kGlyph.stroke() * s / kGlyph.size;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // The points below are fractions of the box, with (0, 0) at its top left and (1, 1) at its
  // bottom right.
  const auto at = [&](double x, double y) {
    return QPointF(box.left() + x * s, box.top() + y * s);
  };
  if (state == ImportTargetState::refused) {
    const double r = s * 0.42;
    p.drawEllipse(box.center(), r, r);
    // 0.7071 is the cosine of 45 degrees, which puts both ends of the slash on the ring. With a
    // box of 20 the radius is 8.4 and d about 5.94, and that diagonal is again 8.4 long.
    const double d = r * 0.7071;
    p.drawLine(box.center() + QPointF(-d, -d), box.center() + QPointF(d, d));
  } else {
    QPainterPath tray;
    tray.moveTo(at(0.08, 0.56));
    tray.lineTo(at(0.08, 0.9));
    tray.lineTo(at(0.92, 0.9));
    tray.lineTo(at(0.92, 0.56));
    // A new subpath for the rim with its dip. Without this move the pen would run straight across
    // the tray's mouth.
    tray.moveTo(at(0.08, 0.56));
    tray.lineTo(at(0.32, 0.56));
    tray.lineTo(at(0.37, 0.68));
    tray.lineTo(at(0.63, 0.68));
    tray.lineTo(at(0.68, 0.56));
    tray.lineTo(at(0.92, 0.56));
    p.drawPath(tray);
    p.drawLine(at(0.5, 0.06), at(0.5, 0.5));
    QPainterPath head;
    head.moveTo(at(0.33, 0.34));
    head.lineTo(at(0.5, 0.51));
    head.lineTo(at(0.67, 0.34));
    p.drawPath(head);
  }
  p.restore();
}

// The open panel's entries, enabled as the import picker filter says:
// folders to walk into and regular files of an importable kind.
class PickerEntries : public QSortFilterProxyModel {
 public:
  // The filter is borrowed, not owned, and must be alive whenever the view asks for flags.
  PickerEntries(klovi::app::ImportPickerFilter& filter, QObject* parent)
      : QSortFilterProxyModel(parent), filter_(filter) {}

  // Starts from the base class's flags and only takes some away, so an entry the file system model
  // disables stays disabled.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Paths can be read only from a file system model. With another source, or for the invalid
    // root index, the flags pass through unchanged.
    if (files == nullptr || !index.isValid()) return flags;
    // The index belongs to this proxy and must be mapped first, since the source model knows only
    // its own indexes.
    const QString path = files->filePath(mapToSource(index));
    if (!filter_.shouldEnable(QUrl::fromLocalFile(path))) {
      flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    return flags;
  }

 private:
  klovi::app::ImportPickerFilter& filter_;
};

// Builds the form QFileDialog parses: a label, then patterns in parentheses separated by spaces.
// Extensions "a" and "b" would give "(*.a *.b)".
QString nameFilter() {
  QStringList patterns;
  for (const auto extension : ImportFiles::kAudioExtensions) patterns << "*." + q(extension);
  for (const auto extension : ImportFiles::kTranscriptExtensions) patterns << "*." + q(extension);
  return "Audio files and transcripts (" + patterns.join(' ') + ")";
}

}  // namespace

// The queue and file system are used long after construction, by painting and by the picker, so
// both must outlive the tile. The closing sync() gives the tile its first caption.
RailImportTarget::RailImportTarget(klovi::app::ImportQueue& queue, platform::FileSystem& fs,
                                   std::function<void()> dropLanded, QWidget* parent)
    : QAbstractButton(parent), queue_(queue), fs_(fs), dropLanded_(std::move(dropLanded)) {
  setAcceptDrops(true);
  WindowFileDragTracker::markFileDropTarget(*this);
  // Tab reaches the tile, but a mouse click doesn't move the focus to it.
  setFocusPolicy(Qt::TabFocus);
  setFont(RailControlStyle::caption());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  setMinimumHeight(kMinHeight);
  setMaximumHeight(kMaxHeight);
  connect(this, &QAbstractButton::clicked, this, [this] { pick(); });
  connect(&queue_, &klovi::app::ImportQueue::refusalShowingChanged, this, [this] { sync(); });
  sync();
}

// Worked out on each call and not stored, so it can't lag behind the queue.
ImportTargetState RailImportTarget::state() const {
  return klovi::app::resolveImportTargetState(windowDrag_, overTarget_, queue_.refusalShowing());
}

void RailImportTarget::setWindowDrag(bool windowDrag) {
  if (windowDrag_ == windowDrag) return;
  windowDrag_ = windowDrag;
  sync();
}

// The repaint is asked for even when the caption stays the same, because two states can share a
// caption and still differ in fill, outline or glyph.
void RailImportTarget::sync() {
  const QString caption = q(klovi::app::text(state()));
  setText(caption);
  setAccessibleName(caption);
  update();
}

// With a glyph box of 30 and a line spacing of 16 the content is 30 + 4 + 32 = 66. The margins
// make it 74, which the clamp raises to 81.
QSize RailImportTarget::sizeHint() const {
  const QFontMetrics metrics(font());
  // The caption always keeps the height of two lines, so the tile doesn't
  // change height between its two captions.
  const int content = static_cast<int>(glyphBox()) + kSpacing + 2 * metrics.lineSpacing();
  return {kWidth, std::clamp(content + 2 * kSpacing, kMinHeight, kMaxHeight)};
}

// Leaves the cut-off corners out of the click area. The point (0, 0) is about 11.3 from the
// corner's centre at (8, 8), beyond the radius of 8, so a press there misses.
bool RailImportTarget::hitButton(const QPoint& pos) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  return shape.contains(pos);
}

void RailImportTarget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ImportTargetState current = state();
  const QColor ember = kit::Brand::ember();
  const QColor primary = palette().color(QPalette::WindowText);
  const QColor secondary = kit::Brand::secondary(palette());
  const QRectF tile(rect());

  // At most one wash is painted. A drag over the tile wins over hovering, and an armed tile gets
  // no wash, only its outline.
  std::optional<QColor> fill;
  if (current == ImportTargetState::targeted) {
    fill = withAlpha(ember, 0.14);
  } else if (current != ImportTargetState::armed && hovering_) {
    fill = withAlpha(primary, 0.06);
  }
  if (fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(*fill);
    p.drawRoundedRect(tile, kRadius, kRadius);
  }
  if (current == ImportTargetState::armed || current == ImportTargetState::targeted) {
    QPen pen(current == ImportTargetState::armed ? withAlpha(ember, 0.6) : ember, kOutlineWidth,
             Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dashes in line widths: 4 on, 3 off.
    if (current == ImportTargetState::armed) {
      // With a width of 1.5 these come to about 2.67 and 2 line widths, which gives 4 and 3
      // pixels.
      pen.setDashPattern({4 / kOutlineWidth, 3 / kOutlineWidth});
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the path moves in by half the width, 0.75. The outer edge then
    // meets the tile's edge instead of being cut off, and the radius of 7.25 keeps the curves
    // parallel.
    const double inset = kOutlineWidth / 2;
    p.drawRoundedRect(tile.adjusted(inset, inset, -inset, -inset), kRadius - inset,
                      kRadius - inset);
  }

  const QFontMetrics metrics(font());
  const double box = glyphBox();
  const double captionHeight = 2.0 * metrics.lineSpacing();
  // Centres glyph, gap and caption as one block, on a whole pixel. In a tile 81 high with a block
  // of 66, 7.5 rounds to 8.
  const double top = std::round((tile.height() - (box + kSpacing + captionHeight)) / 2);
  paintGlyph(p, current, QRectF((tile.width() - box) / 2, top, box, box),
             current == ImportTargetState::targeted ? ember : secondary);
  const QRectF captionBox(kSideMargin, top + box + kSpacing, tile.width() - 2 * kSideMargin,
                          captionHeight);
  p.setPen(current == ImportTargetState::refused ? primary : secondary);
  p.setFont(font());
  p.save();
  // A caption that wraps to a third line is cut here and doesn't spill out of its two-line box.
  p.setClipRect(captionBox);
  p.drawText(captionBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
  p.restore();

  ring_.paint(p, palette(), tile, kRadius, 0, 2);
}

// Only a drag that carries files counts as being over the target; any other is ignored and leaves
// the state alone.
void RailImportTarget::dragEnterEvent(QDragEnterEvent* event) {
  if (!WindowFileDragTracker::carriesFiles(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  overTarget_ = true;
  sync();
}

// The enter event has already set the state, so a move only repeats the answer and avoids a
// repaint for each step of the pointer.
void RailImportTarget::dragMoveEvent(QDragMoveEvent* event) {
  if (!WindowFileDragTracker::carriesFiles(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void RailImportTarget::dragLeaveEvent(QDragLeaveEvent*) {
  overTarget_ = false;
  sync();
}

void RailImportTarget::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the flag must be cleared here, before either way out,
  // or the tile would stay highlighted.
  overTarget_ = false;
  if (!WindowFileDragTracker::carriesFiles(event->mimeData())) {
    event->ignore();
    sync();
    return;
  }
  // Called before anything is queued, and only for a drop that carries files. The callback may be
  // empty.
  if (dropLanded_) dropLanded_();
  event->acceptProposedAction();
  // A dropped item that is not a file on this computer gave no file URL;
  // the queue counts it as refused with the rest of what it won't take.
  std::vector<std::optional<QUrl>> items;
  // Each URL yields exactly one item, so the count survives: two local files and a web link become
  // three items, the last one empty.
  for (const QUrl& url : event->mimeData()->urls()) {
    items.push_back(url.isLocalFile() ? std::optional<QUrl>(url) : std::nullopt);
  }
  // What was queued or refused shows through the queue (its refusal).
  (void)queue_.enqueueDropped(items);
  // Needed even when the queue's refusal doesn't change, because overTarget_ did.
  sync();
}

void RailImportTarget::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  hovering_ = true;
  update();
}

void RailImportTarget::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovering_ = false;
  update();
}

void RailImportTarget::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  ring_.focusIn(event->reason());
  update();
}

void RailImportTarget::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  ring_.focusOut();
  update();
}

// Opens one panel at a time; a click does nothing while picker_ is still set.
void RailImportTarget::pick() {
  if (picker_ != nullptr) return;
  auto* dialog = new QFileDialog(window());
  // Closing the panel frees it together with the filter and the model, which are its children.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  // The enabling rule lives in the entries' model, which only Qt's own
  // panel consults.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilter(nameFilter());
  auto* filter = new klovi::app::ImportPickerFilter(fs_, dialog);
  dialog->setProxyModel(new PickerEntries(*filter, dialog));
  // The whole selection goes to the queue in one call. Cancelling emits no such signal, so nothing
  // is queued then. With the tile as context, the connection ends if the tile is destroyed.
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    std::vector<QUrl> urls;
    for (const QString& file : files) urls.push_back(QUrl::fromLocalFile(file));
    // Refusals show through the queue; nothing else is reported here.
    (void)queue_.enqueue(urls);
  });
  picker_ = dialog;
  // Returns at once instead of blocking, which is why the files arrive through the signal above.
  dialog->open();
}

}  // namespace klovi::gui::home
