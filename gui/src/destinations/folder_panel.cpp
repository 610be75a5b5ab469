/*
 * Builds the folder dialog, looks for a starting folder that exists, and opens the dialog without
 * waiting for the user. The result arrives later through the dialog's signals, so the handlers
 * keep their own copy of the callback and a guarded pointer to the opener; the request need not
 * outlive the call.
 */
#include "destinations/folder_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <filesystem>

#include "klovi/app/notes/notes_local_home.h"

namespace klovi::gui::destinations::internal {

QFileDialog* openFolderPanel(QWidget* parent, const FolderPanelRequest& request,
                             platform::FileSystem& fs) {
  auto* panel = new QFileDialog(parent);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setOption(QFileDialog::ReadOnly, !request.mayCreate);
  panel->setFileMode(QFileDialog::Directory);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setWindowModality(Qt::WindowModal);
  panel->setWindowTitle(request.prompt);
  panel->setLabelText(QFileDialog::Accept, request.prompt);
  // A folder that is not there (no Documents yet) would open the panel in
  // the program's working folder: it starts in the nearest one that is.
  std::filesystem::path start =
      klovi::app::NotesLocalHome::browseSeedDirectory(request.current, request.home);
  const auto isFolder = [&fs](const std::filesystem::path& path) {
    const auto status = fs.stat(path.string());
    return status && status->isDirectory();
  };
  // Climbs until a folder is found: with /home/a/Documents absent and /home/a present, it ends at
  // /home/a. The comparison with the parent stops the climb at the root, which is its own parent.
  while (start.has_parent_path() && start != start.parent_path() && !isFolder(start)) {
    start = start.parent_path();
  }
  panel->setDirectory(QString::fromStdString(start.string()));
  auto* message = new QLabel(request.message, panel);
  message->setWordWrap(true);
  if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
    grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
  }
  QObject::connect(panel, &QFileDialog::accepted, panel, [panel, chosen = request.chosen] {
    const QStringList picked = panel->selectedFiles();
    if (picked.isEmpty() || picked.front().isEmpty() || !chosen) return;
    chosen(picked.front().toStdString());
  });
  QPointer<QWidget> opener = request.opener;
  // Runs on accept and on cancel alike. The dialog is still emitting this signal, so its deletion
  // is deferred; an opener destroyed in the meantime reads as null.
  QObject::connect(panel, &QDialog::finished, panel, [panel, opener] {
    panel->deleteLater();
    // A closed sheet gives the focus back to what opened it.
    if (opener) opener->setFocus(Qt::OtherFocusReason);
  });
  panel->open();
  return panel;
}

}  // namespace klovi::gui::destinations::internal
