// Moving a file to another volume without ever deleting it: copy to a
// hidden staging file beside the destination, make the copy durable, verify
// it, rename it into place, make that durable, and only then send the source
// to the Trash. The steps are public so the apply executor (with its journal
// and fault points between them) and undo's reverse copy compose them alike;
// `run` composes them for a transfer that stands alone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rozuzed/execution/destination_folders.h"
#include "rozuzed/filesystem/file_identity.h"
#include "rozuzed/filesystem/file_system.h"
#include "rozuzed/model/file_metadata.h"
#include "rozuzed/support/file_url.h"

namespace rozuzed {

// Staging files are named this prefix followed by an upper-case hyphenated
// UUID: 48 characters, hidden by the leading dot.
inline constexpr std::string_view kStagingPrefix = ".ombrix-tmp-";

// A staging URL in `folder` under a new random UUID, so no two calls share
// one and a leftover from an earlier attempt is never in the way.
FileURL newStagingURL(const FileURL& folder);

// Removes `item`, a file the engine made itself, through `remove`, which is
// given the name to set it aside under first (see FileSystem::removeOwnFile):
// the name of `staging`, the staging file journaled for it, when that lies in
// the same folder and is free, since recovery knows it; else a new staging
// name. Throws what `remove` throws.
void removeSettingAside(const FileURL& item, const std::optional<FileURL>& staging,
                        const std::function<void(const std::string& aside)>& remove);

// A value several threads may read and write; each read and each write
// takes the lock. Changing it in place is a read then a write, not one
// locked step.
template <typename T>
class Box {
 public:
  explicit Box(T value) : storage_(std::move(value)) {}

  T value() const {
    std::lock_guard<std::mutex> guard(lock_);
    return storage_;
  }
  void setValue(T value) {
    std::lock_guard<std::mutex> guard(lock_);
    storage_ = std::move(value);
  }

 private:
  mutable std::mutex lock_;
  T storage_;
};

// Works through one FileSystem, which must outlive it. At every moment
// between its steps at least one complete copy of the file exists outside
// the Trash, and once it ends exactly one does. A copy it gives up on, made
// by its own copy and verified or never given the file's name, is removed
// while it is still that copy; anything else it gives up on goes to the
// Trash, never deleted. A source goes to the Trash only while it is still
// the very file that was copied. One object per transfer; not thread-safe.
class CrossVolumeMove {
 public:
  // What a transfer that stands alone gives back.
  struct Outcome {
    // Where the Trash put the source; absent when it named no location.
    std::optional<FileURL> trashedOriginal;
    // The SHA-256 digest of the file moved.
    ContentHash hash;
    bool operator==(const Outcome&) const = default;
  };

  // For `run`, which holds the destination's folder itself.
  explicit CrossVolumeMove(FileSystem& fileSystem) : fileSystem_(&fileSystem) {}

  // Works in `folder`, the destination's folder as it was held when checked:
  // the staging file and the destination lie in it, and are made, checked,
  // renamed and removed through it, so a file never goes where the folder's
  // path may have come to lead meanwhile.
  CrossVolumeMove(FileSystem& fileSystem, std::shared_ptr<FileSystem::HeldFolder> folder)
      : fileSystem_(&fileSystem), folder_(std::move(folder)) {}

  // The transfer on its own, with no journal and no staging file: hashes
  // `source`, copies it straight to the new name `destination` (never
  // replacing anything: refusedToOverwrite, touching nothing), checks the
  // copy against `expecting`'s size and the digest taken, makes it and its
  // name durable, and sends `source` to the Trash as trashSource does. The
  // destination's folder must exist and lie in no Trash (destinationInTrash
  // before anything is copied); the copy goes into it as it was held then.
  // A copy that cannot be read back fails copyVerificationFailed with
  // destinationMissing. Whatever fails, the source stays where it was and
  // the copy is given up as the steps below give it up, but for the cases
  // where trashSource keeps it. Throws SortError.
  Outcome run(const FileURL& source, const FileURL& destination, const FileFingerprint& expecting);

  // Copies `source` to the new name `staging`, makes the copy durable and
  // returns the source's identity as the copy opened it. A copy that fails
  // part-way leaves nothing at `staging` (the file system removes what it
  // wrote; a staging path that was already occupied is refused untouched
  // with refusedToOverwrite). A failed copy or flush throws
  // copyFailed(source, destination), `destination` being the name the copy
  // is to take, which the user knows; a failed flush removes the copy
  // first. Throws the copy's own error otherwise.
  FileIdentity copyToStaging(const FileURL& source, const FileURL& staging,
                             const FileURL& destination);

  // Checks the copy at `staging`: its size against `expectedSize` when given,
  // then its digest against `expectedHash`. On any failure the staging file
  // is removed and the error is thrown: the read error unchanged, or
  // copyVerificationFailed(source, staging, sizeMismatch / hashMismatch).
  void verifyStaging(const FileURL& source, const FileURL& staging,
                     std::optional<int64_t> expectedSize, const ContentHash& expectedHash);

  // Renames `staging` to `destination` (never replacing anything) and makes
  // the new name durable in its folder. A failed rename removes the staging
  // file and throws the rename's error (refusedToOverwrite when the name was
  // taken; folderNoLongerNamed when the folder's path no longer leads to the
  // folder held). A failed flush gives up the copy now at `destination` and
  // throws copyFailed(source, destination).
  void placeStaging(const FileURL& source, const FileURL& staging, const FileURL& destination);

  // Once the copy is in place at `destination`, and before its source may
  // go to the Trash: makes durable the folders `folders` made on the way to
  // it, so that a power cut cannot take the copy's folder away. A failure
  // gives up the copy at `destination` and throws copyFailed(source,
  // destination).
  void makeFoldersDurable(const FileURL& source, const FileURL& destination,
                          DestinationFolders& folders);

  // Sends `source` to the Trash once its copy is in place at `destination`,
  // but only while it is still the file `copied` describes (as copyToStaging
  // gave it), and returns its Trash location. When it was edited or replaced
  // since, it stays where it is, the copy at `destination`, ours and now
  // stale, goes to the Trash (removed should no Trash take it), and
  // sourceChangedDuringMove is thrown. When no Trash takes it, it stays
  // where it is and the copy is removed: trashFailed is thrown, its text
  // saying what became of the copy; but when it is no longer at `source`
  // as it was copied (moved or deleted meanwhile), the copy is the one left
  // and stays, and the text says so. Should the source change in the very
  // instant of its move and be unable to go back, the copy stays and the
  // file system's moveFailed is thrown.
  std::optional<FileURL> trashSource(const FileURL& source, const FileIdentity& copied,
                                     const FileURL& destination);

  // Sends `item` to the Trash when anything is there, ignoring a failure:
  // for clean-up on a path whose error is already being reported.
  void trashQuietly(const FileURL& item);

 private:
  // verifyStaging for the copy `run` made at `copy`, which is
  // destinationMissing when it cannot be read back.
  void verify(const FileURL& copy, const FileFingerprint& against, const ContentHash& hash,
              const FileURL& source);
  // What verifyStaging and verify check; `missingIsReported` turns a copy
  // that cannot be read into destinationMissing.
  void checkCopy(const FileURL& source, const FileURL& copy, std::optional<int64_t> expectedSize,
                 const ContentHash& expectedHash, bool missingIsReported);
  // Takes the copy now at `destination` as the one placed, `placed` telling
  // which file it is (absent when unknown: then it is never removed), and
  // makes its name durable in its folder, as placeStaging says.
  void keepPlaced(const FileURL& source, const FileURL& destination,
                  const std::optional<FileIdentity>& placed);
  // True while `source` is still the file `copied` describes.
  bool stillInPlace(const FileURL& source, const FileIdentity& copied);
  // Whether the copy `name` in the folder held, which looks like the file
  // `made` describes, has the bytes it was last read with: on a volume
  // that renumbers its files, size and time alone could be another's. True
  // when no digest was taken or the volume keeps inode numbers.
  bool bytesStillOurs(const std::string& name);
  // Gives up the staging file at `staging`: removed while it is still the
  // copy copyToStaging made there, else sent to the Trash (a failure of
  // either is ignored), since nothing but our own copy is ever removed.
  void discardStaging(const FileURL& staging);
  // Removes the copy placeStaging put at `destination` while it is still
  // that copy; false when it is not or cannot be removed.
  bool removePlaced(const FileURL& destination);
  // Gives up the copy at `destination`: removed while it is still ours,
  // else sent to the Trash. Tells what became of it.
  enum class Fate { removed, trashed, stayed };
  Fate discardPlaced(const FileURL& destination);
  // As discardPlaced, trying the Trash first: for a copy left stale by an
  // edit of its source, which the user may still want.
  void trashPlaced(const FileURL& destination);

  FileSystem* fileSystem_;
  std::shared_ptr<FileSystem::HeldFolder> folder_;
  // The staging file copyToStaging made, as it was made.
  std::optional<std::pair<FileURL, FileIdentity>> staged_;
  // The copy placeStaging put at its destination, as it was put there.
  std::optional<std::pair<FileURL, FileIdentity>> placed_;
  // The digest the copy was last read with, once checkCopy read it.
  std::optional<ContentHash> copyHash_;
};

}  // namespace rozuzed
