// Asks the user for the one folder to tidy.
#pragma once

#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "rozuzed/support/file_url.h"

class QFileDialog;
class QWidget;

namespace ombrix {

class FolderPicker {
 public:
  using Chooser = std::function<std::optional<rozuzed::FileURL>(QWidget* parent)>;

  // Shows the folder dialog modally over `parent` and returns the chosen
  // folder, or none when the user cancels. A folder chosen through a link
  // is the folder the link leads to, its path with every link resolved. A
  // folder that does not answer within a moment (its volume stopped
  // answering) is refused with an alert that says so. Neither the dialog
  // nor the chosen folder is asked anything on the calling thread without
  // a bound, and a dialog whose reading thread waits on a silent volume is
  // let go of without waiting for it. While the dialog is up, the Quit of
  // `parent`'s window still works.
  static std::optional<rozuzed::FileURL> choose(QWidget* parent);

  // Tests put a chooser of their own in place of the dialog (its folder is
  // still taken as the dialog's is); an empty one brings the dialog back.
  static void replace(Chooser chooser);

  // The dialog `choose` shows: one existing folder, no files, no new
  // folders, the accept button "Choose", our message above the list, opening
  // in the Downloads folder when it answers as a folder, else in the home
  // folder (else in the root folder), with no row for a type of file and
  // columns wide enough for their text. A path typed that cannot be chosen
  // is told why under the name field. Qt's own dialog rather than the
  // desktop's, which would drop the message and the options.
  static std::unique_ptr<QFileDialog> makeDialog(QWidget* parent);

  // The dialog's side bar: the home folder, its standard folders
  // (Desktop, Documents, Downloads, Music, Pictures, Videos) and the volumes
  // the user has mounted, each that answers within a moment as a folder
  // that can be opened, links followed, and each folder once. Asks no place
  // anything on the calling thread.
  static QList<QUrl> places();

 private:
  static std::optional<rozuzed::FileURL> showDialog(QWidget* parent);
};

}  // namespace ombrix
