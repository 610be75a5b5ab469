#include "klovi/menubar/alerts.h"

#include <QMessageBox>

namespace klovi::menubar {

void Alerts::show(Style style, const std::string& message, const std::string& informative) {
  if (trace_) trace_("alert: " + message + ": " + informative);
  QMessageBox box(style == Style::warning ? QMessageBox::Warning : QMessageBox::Information,
                  QString::fromStdString(message), QString(), QMessageBox::Ok);
  // A script's words are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(message));
  box.setInformativeText(QString::fromStdString(informative));
  box.exec();
}

}  // namespace klovi::menubar
