// Remembers FOLDER as the chosen folder in the settings of the current
// XDG_CONFIG_HOME, as choosing it in the window does, so that the program
// opens on it at launch.
//   remember_folder FOLDER
#include <cstdio>
#include <exception>

#include "rozuzed/support/file_url.h"
#include "sortappkit/app_model.h"
#include "sortappkit/folder_access/security_scoped_bookmarks.h"
#include "sortappkit/folder_access/user_defaults_bookmark_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: remember_folder FOLDER\n");
    return 2;
  }
  try {
    const auto folder = rozuzed::FileURL::fromPath(argv[1], true);
    sortappkit::UserDefaultsBookmarkStore().save(
        sortappkit::SecurityScopedBookmarks::live()->bookmarkData(folder),
        sortappkit::AppModel::defaultBookmarkKey);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "remember_folder: %s\n", error.what());
    return 1;
  }
  return 0;
}
