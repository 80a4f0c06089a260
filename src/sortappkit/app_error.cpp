/*
 * Builds the user-facing text, recovery hint and hash for the application's error values. Each
 * factory passes its case, a folder and a text to the private constructor, using an empty FileURL
 * or an empty string where the case has none. The constructor composes description_ once, so
 * what() and errorDescription() only return the stored string. recoverySuggestion() gives a fixed
 * hint for four cases and none for the other three. hash() mixes the same three fields operator==
 * compares, so equal errors hash alike.
 */
#include "sortappkit/app_error.h"

#include <functional>

#include "rozuzed/support/hashing.h"

namespace sortappkit {

using rozuzed::FileURL;

AppError::AppError(Case c, FileURL folder, std::string text)
    : case_(c), folder_(std::move(folder)), text_(std::move(text)) {
  // description_ is composed after the members are set and reads only the stored folder_ and
  // text_. engineFailed shows its text unchanged, while bookmarkUnreadable keeps its text out of
  // the message.
  switch (case_) {
    case Case::bookmarkNotCreated:
      // Only bookmarkNotCreated shows both the folder's last path component and the underlying
      // text.
      description_ = "Could not remember access to " + folder_.lastPathComponent() + ": " + text_;
      break;
    case Case::bookmarkUnreadable:
      description_ = "The saved folder could not be opened again.";
      break;
    case Case::folderAccessLost:
      description_ = "Access to " + folder_.lastPathComponent() + " was lost.";
      break;
    case Case::engineFailed:
      description_ = text_;
      break;
    case Case::noFolderChosen:
      description_ = "No folder has been chosen yet.";
      break;
    case Case::anotherProcessIsRunning:
      description_ = "Another copy of Ombrix is working on these files.";
      break;
    case Case::folderNotAnswering:
      description_ = "“" + folder_.lastPathComponent() +
                     "” did not answer, so Ombrix has not opened it. The disk or network share "
                     "it is on may have stopped working.";
      break;
  }
}

AppError AppError::bookmarkNotCreated(FileURL folder, std::string underlying) {
  return AppError(Case::bookmarkNotCreated, std::move(folder), std::move(underlying));
}

AppError AppError::bookmarkUnreadable(std::string text) {
  // The folder is left empty, so two errors of this case compare and hash on their text alone.
  return AppError(Case::bookmarkUnreadable, FileURL(), std::move(text));
}

AppError AppError::folderAccessLost(FileURL folder) {
  // The empty text makes errors of this case compare and hash on the folder alone.
  return AppError(Case::folderAccessLost, std::move(folder), "");
}

AppError AppError::engineFailed(std::string text) {
  return AppError(Case::engineFailed, FileURL(), std::move(text));
}

AppError AppError::noFolderChosen() {
  return AppError(Case::noFolderChosen, FileURL(), "");
}

AppError AppError::anotherProcessIsRunning() {
  return AppError(Case::anotherProcessIsRunning, FileURL(), "");
}

AppError AppError::folderNotAnswering(FileURL folder) {
  return AppError(Case::folderNotAnswering, std::move(folder), "");
}

std::optional<std::string> AppError::recoverySuggestion() const {
  switch (case_) {
    case Case::bookmarkUnreadable:
      return "Choose the folder again to restore access.";
    case Case::folderAccessLost:
      return "Choose the folder again.";
    case Case::anotherProcessIsRunning:
      return "Wait for it to finish, then try again.";
    case Case::folderNotAnswering:
      return "Choose it again once it answers.";
    // These three cases have no hint and fall through to nullopt below.
    case Case::bookmarkNotCreated:
    case Case::engineFailed:
    case Case::noFolderChosen:
      break;
  }
  return std::nullopt;
}

std::size_t AppError::hash() const {
  // Starting the seed from the case's enumerator value separates errors that share a folder and
  // text but differ in case, which would otherwise hash identically.
  std::size_t seed = static_cast<std::size_t>(case_);
  rozuzed::hashCombine(seed, std::hash<FileURL>{}(folder_));
  rozuzed::hashCombine(seed, std::hash<std::string>{}(text_));
  return seed;
}

}  // namespace sortappkit
