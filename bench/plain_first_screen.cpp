// The second yardstick of app_start_bench: the walkthrough's first screen
// (klovi-app's first window on a new home) made of plain Qt widgets with no
// application behind them, its texts in the sizes and weights the screen
// shows them in. It writes "exposed" to standard error once it is on
// screen, then waits to be ended: what any program that shows this screen
// pays before its first frame.
#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWindow>

#include "support/exposure_watch.h"

namespace {

// Starts from the label's own default font and changes only size and weight, so family and style
// stay the platform's. The size is in pixels, so it doesn't follow the screen's font DPI as a
// point size would. The parent owns the label and deletes it.
QLabel* label(const QString& text, int px, bool bold, QWidget* parent, bool wrap = true) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(px);
  f.setBold(bold);
  l->setFont(f);
  l->setWordWrap(wrap);
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.menuBar()->addMenu("Klovi");
  window.menuBar()->addMenu("Edit");
  window.menuBar()->addMenu("Help");
  auto* page = new QWidget(&window);
  auto* col = new QVBoxLayout(page);
  auto* dots = new QHBoxLayout;
  // Wrapping is off here so that each step name stays on one line when the six share the row's
  // width.
  for (const char* step :
       {"Destination", "Plugin", "Permissions", "Models", "Startup", "First note"}) {
    dots->addWidget(label(step, 10, false, page, false));
  }
  col->addLayout(dots);
  col->addWidget(label("Welcome to Klovi", 18, true, page));
  col->addWidget(
      label("Record a meeting and the transcript and summary land in your notes. Klovi never sends "
            "your audio anywhere, and transcription runs on this computer.",
            12, false, page));
  col->addWidget(label("First: pick where your meeting notes should land.", 11, false, page));
  auto* cards = new QGridLayout;
  const char* titles[] = {"Obsidian vault", "Markdown folder", "Apple Notes"};
  const char* subs[] = {"Record from the Obsidian plugin", "Any folder, no Obsidian needed",
                        "Straight into Notes on this computer"};
  // The index pairs titles[i] with subs[i] and is also the grid column, so the bound must match
  // both arrays.
  for (int i = 0; i < 3; ++i) {
    auto* card = new QPushButton(page);
    auto* cl = new QVBoxLayout(card);
    cl->addWidget(label(titles[i], 11, true, card));
    cl->addWidget(label(subs[i], 10, false, card));
    // A QPushButton takes its size hint from its own text and icon, not from a layout inside it.
    // These buttons have no text, so without this minimum the two labels could be squeezed.
    card->setMinimumHeight(60);
    cards->addWidget(card, 0, i);
  }
  col->addLayout(cards);
  col->addWidget(new QPushButton("Choose folder\u2026", page), 0, Qt::AlignHCenter);
  auto* modes = new QGridLayout;
  modes->addWidget(new QLabel("For each meeting", page), 0, 0);
  // Radio buttons with the same parent exclude each other by default, so these two need no button
  // group.
  modes->addWidget(new QRadioButton("Create a new note", page), 0, 1);
  modes->addWidget(new QRadioButton("Append to one note", page), 1, 1);
  col->addLayout(modes);
  auto* name = new QHBoxLayout;
  name->addWidget(new QLabel("File name", page));
  name->addWidget(new QLineEdit("{date} {time} {title}", page));
  col->addLayout(name);
  auto* preview = label("Preview: 2026-12-30 15-08 Weekly sync.md", 10, false, page);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed font brings its own size, and setFont below replaces the one label() chose,
  // so the 10 pixels are set again.
  mono.setPixelSize(10);
  preview->setFont(mono);
  col->addWidget(preview);
  // Takes the spare height, which keeps the closing texts and the Continue button at the bottom.
  col->addStretch(1);
  col->addWidget(
      label("Today Klovi writes Markdown to an Obsidian vault or any folder, or delivers to Apple "
            "Notes on this computer. Notion is planned.",
            10, false, page));
  col->addWidget(
      label("When you continue, Klovi starts downloading its transcription models in the "
            "background. You'll see their progress on the Models step.",
            11, false, page));
  col->addWidget(new QPushButton("Continue", page), 0, Qt::AlignRight);
  window.setCentralWidget(page);
  window.resize(680, 660);
  klovi::bench::ExposureWatch watch;
  window.show();
  // windowHandle() is null until show() has created the native window, so the filter can't be
  // installed earlier. It goes in before exec() starts the event loop.
  window.windowHandle()->installEventFilter(&watch);
  return QApplication::exec();
}
