// The user's Trash in the layout freedesktop.org defines for it,
// so that file managers list, restore and empty what the engine puts there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rozuzed/filesystem/file_identity.h"
#include "rozuzed/support/file_url.h"

namespace rozuzed {

struct Trash {
  // Moves the item itself (a final link is moved, not followed) into the
  // trash of the volume it lies on: the home trash when that is on the same
  // volume, otherwise $topdir/.Trash/$uid or $topdir/.Trash-$uid, where
  // $topdir is the mount point or, below it, the top folder of the item's
  // device there (a btrfs subvolume's). An item is never copied into a
  // trash on another volume. A trash is used only when its folder, files/
  // and info/ are real folders of the user's own, whatever their mode: each
  // is opened from the one above it without following a link, and the item
  // and its record go in through those open folders; any other trash is
  // refused. On a file system that cannot rename without replacing, a file
  // goes by a hard link, or without those by a rename the instant its name
  // is seen free, and a folder is refused. Its name in the trash is
  // reserved with its whole .trashinfo record first, so that no other
  // program sharing the trash ever finds the record empty; the move never
  // replaces anything, and a name given up is given up only while it still
  // holds that record. Returns the item's new location in the trash's
  // files/ folder; throws SortError::trashFailed with `item`.
  static FileURL trashItem(const FileURL& item);

  // As trashItem, for an item that must still be the file `expected`
  // describes. It is checked once its record is made, just before the move,
  // and again as it lies in the trash: an item that changed in the instant
  // between goes back to its place. On a volume that does not keep inode
  // numbers, where only size and time tell, a file whose time the move
  // itself changed (fusefat stamps a renamed file) is still the file when
  // it holds the bytes it held before the check. Throws sourceChangedDuringMove with
  // `item` when it stays (or is back) at its place; moveFailed(its trash
  // location, `item`) when its place was taken before it could go back.
  static FileURL trashItemIfUnchanged(const FileURL& item, const FileIdentity& expected);

  // Drops the .trashinfo record of an item that lay at `trashedLocation`,
  // directly in a trash's files/ folder, and has been taken out of it: only
  // when nothing lies there now and the record names `originalLocation` as
  // the place the item came from. Anything else is left alone; never fails.
  static void forgetTrashedItem(const FileURL& trashedLocation, const FileURL& originalLocation);

  // Removes what moves of ours into the trash left unfinished, when they
  // were cut short (a kill, a volume pulled out or full), in the trash or
  // trashes that would take each of `items`: every record still under the
  // hidden name it is written under where a file system has no unnamed
  // files ("." + an upper-case UUID + ".writing"); and, when `since` is
  // given (seconds since 1970), a record whose item never went in (nothing
  // under its name in files/) that names the place of one of `items` and
  // was written at or after `since`. Only records of the user's own that
  // hold what this trash writes, as far as it got, or nothing yet: another
  // program's record is never touched, nor is a record that holds anything
  // else. Never fails.
  static void clearUnfinishedRecords(const std::vector<FileURL>& items,
                                     std::optional<double> since);

  // Another name, in the trash of the volume `item` lies on, of the very file
  // at `item`, as a move into the trash that a power cut kept half leaves
  // it: an item directly in a files/ folder of that trash whose .trashinfo
  // record names `item`'s place, of the same device and inode as `item`
  // (neither followed when a link), which has two or more names. Absent
  // otherwise; never fails.
  static std::optional<FileURL> trashedNameOf(const FileURL& item);

  // The files/ and info/ folders of the trash, or trashes, that an item at
  // `item` would go to, which is also the trash an item lies in when `item`
  // is its location there: the folders that a move into or out of the trash
  // changes. Only the folders of a trash that would be used are named;
  // never fails.
  static std::vector<FileURL> foldersFor(const FileURL& item);

  // True for the home trash, for a mount's $topdir/.Trash (every user's
  // trash in it) and $topdir/.Trash-$uid of any user, and for everything
  // inside them. Links are resolved first; never fails.
  static bool contains(const FileURL& item);

  // The top folder of the volume an item at `place` would lie on, what
  // exists of `place` resolved: the topdir whose trash would take it. Never
  // fails.
  static std::string topdirFor(const FileURL& place);

  // The topdir whose trash holds `trashed`, a location directly in a
  // files/ folder that trashItem gives, read from its path alone so that a
  // volume that is away is named too (the home trash's is looked up).
  // Absent when `trashed` lies in no trash of this layout. Never fails.
  static std::optional<std::string> topdirOfTrashed(const FileURL& trashed);

  // ${XDG_DATA_HOME:-$HOME/.local/share}/Trash, whether or not it exists.
  static std::string homeTrashPath();

  // Empty but in tests and crash tests: run with the item's real path in
  // the instant just before it moves into the trash, after every check and
  // once its record holds its name, so a test can change it where no check
  // can see, or kill the process there.
  static std::function<void(const std::string&)>& beforeMoveSeam();

  // Empty but in crash tests: called once a record to be written under its
  // hidden name (where a file system has no unnamed files) is made, and
  // again once it is written, before it takes its name, so a test can kill
  // the process while it lies there empty or whole.
  static std::function<void()>& hiddenRecordSeam();

  // Empty but in tests: called with the open info/ folder and the name of a
  // leftover record that clearUnfinishedRecords has read and found its own,
  // just before it looks again and removes it, so a test can stand in for a
  // volume that numbers the record anew meanwhile, or put another file in
  // its place.
  static std::function<void(int info, const std::string& name)>& leftoverRecordSeam();

  // Empty but in tests: answers in place of the openat with O_TMPFILE that
  // makes a record unnamed in the open info/ folder `info`, the way the
  // kernel does (a descriptor, or -1 with errno set), so a test can stage a
  // file system that has no unnamed files.
  static std::function<int(int info)>& unnamedRecordSeam();

  // Empty but in tests: names the top folder of the mount that holds a real
  // path, in place of the mount table, when it gives a value; so a test can
  // lay out a mount's own trash folders in a scratch folder.
  static std::function<std::optional<std::string>(const std::string&)>& mountPointSeam();
};

}  // namespace rozuzed
