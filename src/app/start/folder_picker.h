// Asks the user for the one folder to tidy.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/start/place_questions.h"
#include "rozuzed/support/file_url.h"

class QCompleter;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStandardItemModel;
class QStringListModel;

namespace ombrix {

class FolderPickerDialog;

class FolderPicker {
 public:
  using Chooser = std::function<std::optional<rozuzed::FileURL>(QWidget* parent)>;

  // Shows the folder picker modally over `parent` and returns the chosen
  // folder, or none when the user cancels. A folder chosen through a link
  // is the folder the link leads to, its path with every link resolved. A
  // folder that does not answer within a moment (its volume stopped
  // answering) is refused with an alert that says so. No place the user may
  // pick is asked anything on the calling thread, and the window goes on
  // answering while the picker waits for an answer. While the picker is up, the Quit
  // of `parent`'s window still works.
  static std::optional<rozuzed::FileURL> choose(QWidget* parent);

  // Tests put a chooser of their own in place of the picker (its folder is
  // still asked as the picker's is); an empty one brings the picker back.
  static void replace(Chooser chooser);

  // The picker `choose` shows, not yet shown.
  static std::unique_ptr<FolderPickerDialog> makeDialog(QWidget* parent);
};

// The folder picker: our message above a path bar, a side bar of places
// and the list of folders in the folder shown, a location field with
// completion that says why what is typed there cannot be chosen, and
// Cancel and "Choose". Only folders, one at a time, and no new ones. It
// opens in the Downloads folder when that answers as a folder, else in the
// home folder (else in the root folder). The side bar holds the home
// folder, its standard folders (Desktop, Documents, Downloads, Music,
// Pictures, Videos) and the volumes the user has mounted, each that
// answers within a moment as a folder, links followed, and each folder
// once. Every question to the file system is asked through PlaceQuestions:
// each place shows as it answers, and one that does not answer is left out
// without holding up the others.
//
// What is chosen is what the location field names, a path or a name in the
// folder shown; left empty, the folder shown. Clicking a folder selects it
// and names it there; a double-click, or Return on the folder selected,
// opens it; Return elsewhere, or "Choose", chooses. Backspace or Alt+Up
// goes to the folder above, Ctrl+L to the location field.
class FolderPickerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FolderPickerDialog(QWidget* parent = nullptr);
  ~FolderPickerDialog() override;

  // The folder shown, as it was reached (links not resolved); empty until
  // the first place to open in has answered.
  QString folder() const { return shown_; }
  // The side bar's places, in order.
  QList<QUrl> places() const;
  // The folder chosen, links resolved, once the picker was accepted.
  std::optional<std::string> chosen() const { return chosen_; }
  // Whether nothing the picker asked is still to be answered.
  bool idle() const { return questions_.idle(); }

  // Shows the folder `path` and lists its folders.
  void open(const QString& path);

  // Says why a path typed cannot be chosen.
  static QString whyNot(const QString& typed, PlaceAnswer::Kind kind);

 protected:
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Place {
    QString path;
    QString name;
    QString icon;
    std::optional<PlaceAnswer> answer;
  };

  void surveyPlaces();
  void showPlaces();
  void openFirstPlace();
  void showPath();
  void orderTabs();
  void addFolders(const std::vector<std::string>& names);
  void ended(PlaceAnswer::Kind kind);
  void selectionChanged();
  void locationChanged();
  void completeFrom(const QString& typed);
  void openSelected();
  void openAbove();
  void tryChoose();
  QString target() const;
  QString pathOf(const QString& name) const;

  PlaceQuestions questions_;
  std::vector<Place> places_;
  QString shown_;
  std::optional<std::string> chosen_;
  PlaceQuestions::Question listing_ = 0;
  PlaceQuestions::Question checking_ = 0;
  PlaceQuestions::Question completing_ = 0;
  QString completedFolder_;
  // Folder names of the list, in the order shown, sorted as they come.
  QStringList keys_;
  // While a folder chosen is being asked.
  bool choosing_ = false;
  // While the picker itself moves the side bar's current place.
  bool placing_ = false;

  QLabel* message_;
  QWidget* pathBar_;
  QHBoxLayout* pathButtons_;
  QListView* sidebar_;
  QStandardItemModel* placeModel_;
  QListView* list_;
  QStandardItemModel* folderModel_;
  QLabel* status_;
  QLineEdit* location_;
  QCompleter* completer_;
  QStringListModel* completions_;
  QLabel* reason_;
  QDialogButtonBox* buttons_;
  QPushButton* choose_;
};

}  // namespace ombrix
