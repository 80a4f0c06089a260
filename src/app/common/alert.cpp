/*
 * Builds an alert that is not yet shown, with the title as both window title and bold heading and
 * the message below as plain text, wide enough for a path.
 */
#include "app/common/alert.h"

#include <QFont>
#include <QLabel>

namespace ombrix {
namespace {

// Room for a line of a path before it wraps.
constexpr int kAlertTextWidth = 380;

}  // namespace

QMessageBox* makeAlert(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& message) {
  auto* box = new QMessageBox(parent);
  box->setIcon(icon);
  box->setWindowTitle(title);
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  // The labels are found by the object names Qt gives them; if either is absent, that label keeps
  // Qt's look.
  if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
  }
  if (auto* body = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    body->setTextFormat(Qt::PlainText);
    body->setMinimumWidth(kAlertTextWidth);
  }
  return box;
}

}  // namespace ombrix
