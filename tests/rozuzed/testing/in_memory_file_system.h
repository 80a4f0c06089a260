// A FileSystem held in memory, for tests where the behaviour under test is
// the engine's rather than the disk's. Several volumes (mount points), a
// Trash per volume, symbolic links, a log of every call and hooks that can
// fail a call or change the tree just before or after it. Every item has an
// inode of its own (kept by a move, new for a copy) and a change count that
// stands in for the status-change time, so identities behave as on a disk;
// a file may have several names, as a rename a power cut kept half leaves it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rozuzed/filesystem/file_system.h"

namespace rozuzed::testing {

// Not thread-safe: one test drives it from one thread. The set-up and
// inspection helpers neither log nor run hooks.
class InMemoryFileSystem final : public FileSystem {
 public:
  enum class Operation {
    contentsOfDirectory,
    metadata,
    fileExists,
    volumeID,
    contentHash,
    createDirectory,
    moveItem,
    copyItem,
    // Both ways to the Trash, checked or not.
    trashItem,
    synchronize,
    identity,
    forgetTrashedItem,
    isInTrash,
    removeOwnFile,
    removeEmptyFolder,
    removeSecondName,
  };

  // One call through the interface: its operation, its first URL and, for
  // moves and copies, the destination; for forgetTrashedItem the original
  // location; for removeSecondName the name the file keeps.
  struct Call {
    Operation operation;
    FileURL url;
    std::optional<FileURL> destination;
  };

  struct FileSpec {
    std::string contents;
    Date modificationDate = 1000;
    Date creationDate = 1000;
    std::optional<std::string> contentType;
    std::vector<std::string> whereFroms;
  };

  // `mountPoints` name the volumes; "/" is always one of them.
  explicit InMemoryFileSystem(std::vector<std::string> mountPoints = {});

  // Set-up. Missing parent folders are made. Adding over an existing item
  // replaces it.
  void addFolder(const std::string& path);
  void addFile(const std::string& path, FileSpec spec);
  // A default argument of a nested type with member initializers is refused
  // by GCC inside the enclosing class, hence the overload.
  void addFile(const std::string& path) { addFile(path, FileSpec()); }
  void addSymbolicLink(const std::string& path, const std::string& target);
  void setContents(const std::string& path, const std::string& contents);
  void setModificationDate(const std::string& path, Date date);
  // Removes the item and everything below it.
  void remove(const std::string& path);
  // As a write that keeps the size and sets the modification time back:
  // only the change count moves.
  void touchWithoutTrace(const std::string& path);
  // As when every volume is mounted anew (a disk plugged in again, an image
  // on another loop device, sometimes a reboot): the same items, with the
  // same inodes, on devices numbered as none was before.
  // The volumes that number their files per mount (below) take new inodes.
  void mountAgain();
  // Makes the volume at `mountPoint` one that numbers its files per mount,
  // as FAT and exFAT do: at each mountAgain every item on it takes a new
  // inode (names of one file still share one), and keepsInodeNumbers says
  // no for it.
  void numberFilesPerMount(const std::string& mountPoint);
  // Makes the volume at `mountPoint` one that numbers a file anew whenever
  // it is looked up, as exFAT through FUSE does once the kernel forgets it:
  // every call through the interface gives the items it names on that
  // volume a new inode and a new status-change time (names of one file
  // still share one), and keepsInodeNumbers says no for it. So does each
  // mountAgain.
  void numberFilesAtEveryLookup(const std::string& mountPoint);
  // As when the volume at `mountPoint` is taken away: what it holds is put
  // aside, and its mount point is left as an empty folder of the volume
  // below, or removed too when `keepMountPoint` is false. `mountBack` brings
  // it back as it was, over whatever now lies at its mount point.
  void unmount(const std::string& mountPoint, bool keepMountPoint = true);
  void mountBack(const std::string& mountPoint);
  // As when the volume at `mountPoint` is taken away and another, empty
  // one is mounted in its place (two cards labelled alike): `volumeNow`
  // names the same top with another identity. `mountBack` brings the first
  // one back in its place.
  void mountAnotherInPlace(const std::string& mountPoint);
  // Makes the volume at `mountPoint` one that stops answering: `answers`
  // says no for it, and every call through the interface that names an item
  // on it is counted in `callsToStalled` (it would wait for good on a disk).
  // `answerAgain` ends that.
  void stopAnswering(const std::string& mountPoint);
  void answerAgain(const std::string& mountPoint);
  // The calls made to volumes that had stopped answering.
  int callsToStalled() const { return callsToStalled_; }
  // Gives the file at `existing` the second name `path`, as a rename that a
  // power cut kept half leaves it: one inode under both names, and a change
  // made through either shows through both.
  void addSecondName(const std::string& path, const std::string& existing);
  // As a move of the file at `path` into its volume's Trash that a power cut
  // kept half leaves it: the file keeps its name and has a second one in
  // the Trash, recorded as having come from `path`. Returns that name.
  std::string addSecondNameInTrash(const std::string& path);

  // Inspection.
  bool exists(const std::string& path) const;
  std::optional<std::string> contents(const std::string& path) const;
  std::optional<Date> modificationDate(const std::string& path) const;
  // Every path held, folders included, in sorted order.
  std::vector<std::string> allPaths() const;
  // The locations that trashItem gave out, in order.
  const std::vector<FileURL>& trashed() const { return trashed_; }
  // The identity identity() would give, without logging; absent when
  // nothing is there.
  std::optional<FileIdentity> identityOf(const std::string& path) const;
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> calls(Operation operation) const;
  void clearCalls() { calls_.clear(); }

  // Run with every call, after it is logged: `beforeCall` before anything is
  // done (throwing fails the call, changing the tree races it), `afterCall`
  // only after success.
  std::function<void(const Call&)> beforeCall;
  std::function<void(const Call&)> afterCall;
  // When false, trashItem still trashes but reports no location.
  bool reportsTrashLocation = true;
  // Items whose snapshots name no volume, as when it cannot be named at
  // that moment; volumeID still names theirs, unless a hook fails it.
  std::set<std::string> snapshotsWithoutVolume;

  std::vector<FileURL> contentsOfDirectory(const FileURL& folder) override;
  FileMetadata metadata(const FileURL& item) override;
  bool fileExists(const FileURL& url) override;
  VolumeID volumeID(const FileURL& item) override;
  // Not logged: it changes nothing.
  bool answers(const FileURL& item) override;
  // The volume of the nearest existing folder of `place`, by the path as
  // given; absent while that volume does not answer.
  std::optional<VolumeHere> volumeNow(const FileURL& place) override;
  // The mount whose "<mount>/.Trash/files" holds it.
  std::optional<std::string> trashVolumeOf(const FileURL& trashed) override;
  ContentHash contentHash(const FileURL& file) override;
  void createDirectory(const FileURL& folder) override;
  void moveItem(const FileURL& source, const FileURL& destination) override;
  FileIdentity copyItem(const FileURL& source, const FileURL& destination) override;
  FileIdentity identity(const FileURL& item) override;
  // Not logged: it changes nothing.
  bool keepsInodeNumbers(const FileURL& item) override;
  std::optional<FileURL> trashItem(const FileURL& item) override;
  std::optional<FileURL> trashItemIfUnchanged(const FileURL& item,
                                              const FileIdentity& expected) override;
  void forgetTrashedItem(const FileURL& trashedLocation, const FileURL& originalLocation) override;
  // At or below "<mount>/.Trash" of any volume, by the path as given.
  bool isInTrash(const FileURL& item) override;
  // Held by its path, as the base holds it, but also noting where a link
  // at that path leads now: so a folder whose path is a link into a Trash
  // lies in one only as held, as a link swapped in after a look at the
  // path would show on a disk.
  std::shared_ptr<HeldFolder> holdFolder(const FileURL& folder) override;
  // Its path in a Trash, or the folder its link led to when it was held.
  bool isHeldInTrash(const HeldFolder& folder) override;
  void synchronize(const FileURL& item) override;
  // "<mount>/.Trash/files" of the item's volume once it is there. Not
  // logged: it changes nothing.
  std::vector<FileURL> trashFoldersFor(const FileURL& item) override;
  // The name `aside` is not used: nothing races a file held in memory.
  void removeOwnFile(const FileURL& item, const FileIdentity& made,
                     const std::string& aside) override;
  void removeEmptyFolder(const FileURL& folder) override;
  // Neither is logged: they change nothing.
  std::optional<FileIdentity> oneFileUnderBoth(const FileURL& name, const FileURL& other) override;
  // Of the items the Trash took from `item`'s place, by trashItem or
  // addSecondNameInTrash.
  std::optional<FileURL> trashedNameOf(const FileURL& item) override;
  // The name `aside` is not used, as for removeOwnFile.
  void removeSecondName(const FileURL& name, const FileURL& other, const FileIdentity& file,
                        const std::string& aside) override;

 private:
  enum class Kind { file, folder, link };
  struct Node {
    Kind kind = Kind::file;
    std::string contents;
    Date modificationDate = 1000;
    Date creationDate = 1000;
    std::optional<std::string> contentType;
    std::vector<std::string> whereFroms;
    std::string linkTarget;
    uint64_t inode = freshInode();
    uint64_t changes = 0;
  };

  struct Held;

  static uint64_t freshInode();
  bool liesInTrash(const std::string& path) const;
  // The free name in the Trash of `item`'s volume that a move of it there
  // takes, the Trash's folder made.
  std::string freeTrashName(const FileURL& item);
  std::optional<FileURL> moveToTrash(const FileURL& item);
  // The names of the inode `inode`: every item that has it.
  std::vector<Node*> namesOf(uint64_t inode);

  void record(Operation operation, const FileURL& url,
              const std::optional<FileURL>& destination = std::nullopt);
  void finished(Operation operation, const FileURL& url,
                const std::optional<FileURL>& destination = std::nullopt);
  const Node* find(const std::string& path) const;
  // Follows links to the item they name; null when nothing is there.
  const Node* resolve(const std::string& path, std::string* resolvedPath = nullptr) const;
  void makeParents(const std::string& path);
  std::string mountPoint(const std::string& path) const;
  // Moves or copies the item at `from` and everything below it to `to`.
  void transplant(const std::string& from, const std::string& to, bool keepSource);

  std::vector<std::string> mountPoints_;
  // What each volume taken away held, by its mount point.
  std::map<std::string, std::map<std::string, Node>> unmounted_;
  std::set<std::string> stalled_;
  // The identity of the volume mounted at each mount point that has been
  // swapped, and of those put aside; "volume at <top>" for the others.
  std::map<std::string, std::string> identities_;
  std::map<std::string, std::string> unmountedIdentities_;
  int volumesMade_ = 0;
  int callsToStalled_ = 0;
  std::set<std::string> numberedPerMount_;
  std::set<std::string> numberedAtEveryLookup_;
  // Gives the item at `path`, on a volume numberedAtEveryLookup_, a new
  // inode.
  void lookUp(const std::string& path);
  // The device number of "/"; each further volume's follows in order.
  uint64_t firstDevice_ = 0;
  std::map<std::string, Node> nodes_;
  std::vector<Call> calls_;
  std::vector<FileURL> trashed_;
  // The Trash's record of where each of its items came from.
  std::map<std::string, std::string> trashedFrom_;
};

}  // namespace rozuzed::testing
