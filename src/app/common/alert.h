// The window's alerts, drawn as the desktop draws them.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace ombrix {

// An alert over `parent`: `title` in bold above `message`, both plain text,
// since names of files and folders are shown verbatim. Not yet shown.
QMessageBox* makeAlert(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& message);

}  // namespace ombrix
