/*
 * An in-memory file system for tests, keyed by cleaned path in nodes_, whose nodes are folders,
 * files or symbolic links and whose names share one file when they share an inode number. Mount
 * points decide each path's volume and device number; a mount can be set aside and brought back,
 * given another identity, stalled, or made to renumber its files. Each FileSystem call first goes
 * through record, which may renumber files, logs the call and runs beforeCall, then does its work,
 * and runs afterCall through finished only when it did not throw. Trashed items go to the mount's
 * .Trash/files folder, and trashedFrom_ keeps where each came from.
 */
#include "rozuzed/testing/in_memory_file_system.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rozuzed/filesystem/content_hashing.h"

namespace rozuzed::testing {
namespace {

// The message that every call reporting a missing path passes to its SortError.
constexpr const char* kNoSuchFile = "No such file or directory";

// Every key of nodes_ goes through FileURL's path form, so callers' paths are cleaned before any
// lookup that might be given raw text.
std::string clean(const std::string& path) {
  return FileURL::fromPath(path).path();
}

std::string parentOf(const std::string& path) {
  return FileURL::fromPath(path).deletingLastPathComponent().path();
}

std::string nameOf(const std::string& path) {
  return FileURL::fromPath(path).lastPathComponent();
}

// Strictly below, by whole components: "/a/b" is below "/a", but "/ab" and "/a" itself are not.
// Everything except "/" itself is below "/".
bool isBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// Keeps the root from doubling its slash: join("/", "x") gives "/x", and join("/a", "x") gives
// "/a/x".
std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

// "/" is always mountPoints_[0], so it gets device firstDevice_. Each further mount's device
// follows from its place in this list.
InMemoryFileSystem::InMemoryFileSystem(std::vector<std::string> mountPoints) {
  mountPoints_.push_back("/");
  for (const auto& mount : mountPoints) {
    mountPoints_.push_back(clean(mount));
    addFolder(mount);
  }
  // Set last, so the root is a plain folder even when a mount's parent chain already touched it.
  nodes_["/"] = Node{.kind = Kind::folder};
}

// Folders and files added by a test overwrite whatever node held that path, and makeParents turns
// any missing or non-folder ancestor into a folder.
void InMemoryFileSystem::addFolder(const std::string& path) {
  makeParents(clean(path));
  nodes_[clean(path)] = Node{.kind = Kind::folder};
}

void InMemoryFileSystem::addFile(const std::string& path, FileSpec spec) {
  makeParents(clean(path));
  nodes_[clean(path)] = Node{.kind = Kind::file,
                             .contents = std::move(spec.contents),
                             .modificationDate = spec.modificationDate,
                             .creationDate = spec.creationDate,
                             .contentType = std::move(spec.contentType),
                             .whereFroms = std::move(spec.whereFroms)};
}

void InMemoryFileSystem::addSymbolicLink(const std::string& path, const std::string& target) {
  makeParents(clean(path));
  nodes_[clean(path)] = Node{.kind = Kind::link, .linkTarget = target};
}

// The new contents reach every name sharing the node's inode, and bumping changes moves each
// name's statusChangeTime, as a real write would.
void InMemoryFileSystem::setContents(const std::string& path, const std::string& contents) {
  for (Node* node : namesOf(nodes_.at(clean(path)).inode)) {
    node->contents = contents;
    ++node->changes;
  }
}

void InMemoryFileSystem::setModificationDate(const std::string& path, Date date) {
  for (Node* node : namesOf(nodes_.at(clean(path)).inode)) {
    node->modificationDate = date;
    ++node->changes;
  }
}

// Only the change counter moves, so identityOf reports a new statusChangeTime while contents and
// modification date stay the same.
void InMemoryFileSystem::touchWithoutTrace(const std::string& path) {
  for (Node* node : namesOf(nodes_.at(clean(path)).inode)) ++node->changes;
}

// The copied node keeps the existing name's inode, which is what makes namesOf, oneFileUnderBoth
// and trashedNameOf treat the two paths as one file.
void InMemoryFileSystem::addSecondName(const std::string& path, const std::string& existing) {
  makeParents(clean(path));
  Node node = nodes_.at(clean(existing));
  nodes_[clean(path)] = node;
  // A new name is a change of the file.
  touchWithoutTrace(existing);
}

// Puts a second name for the file in its mount's trash under a free name and records its origin,
// as if a trashing had left a name behind. The return value is that trash path.
std::string InMemoryFileSystem::addSecondNameInTrash(const std::string& path) {
  const std::string name = freeTrashName(FileURL::fromPath(path));
  addSecondName(name, path);
  trashedFrom_[name] = clean(path);
  return name;
}

// Moving firstDevice_ past every index in use gives every mount a device number it did not have
// before. Files on mounts that number per mount get new inodes, and the map keeps names that
// shared an inode together: two names with inode 7 both get the same fresh number.
void InMemoryFileSystem::mountAgain() {
  firstDevice_ += mountPoints_.size();
  std::map<uint64_t, uint64_t> renumbered;
  for (auto& [path, node] : nodes_) {
    if (numberedPerMount_.count(mountPoint(path)) == 0) continue;
    auto [it, fresh] = renumbered.try_emplace(node.inode, 0);
    if (fresh) it->second = freshInode();
    node.inode = it->second;
  }
}

// Nodes at and below the mount are moved into unmounted_, where they wait for mountBack. Mount
// points listed after this one move down one place, so their device numbers change.
void InMemoryFileSystem::unmount(const std::string& mountPoint, bool keepMountPoint) {
  const std::string mount = clean(mountPoint);
  std::map<std::string, Node>& aside = unmounted_[mount];
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == mount || isBelow(it->first, mount)) {
      // insert keeps an entry already set aside under that path, so unmounting the same mount
      // twice without mounting back keeps the first copy.
      aside.insert(*it);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase(mountPoints_, mount);
  if (auto identity = identities_.find(mount); identity != identities_.end()) {
    unmountedIdentities_[mount] = identity->second;
    identities_.erase(identity);
  }
  // Leaves an empty folder where the mount was, which now belongs to the enclosing mount.
  if (keepMountPoint) addFolder(mount);
}

// The old contents stay set aside, and the path now names an empty volume whose identity string
// differs from any earlier one, so volumeNow can tell the two apart.
void InMemoryFileSystem::mountAnotherInPlace(const std::string& mountPoint) {
  const std::string mount = clean(mountPoint);
  unmount(mount, true);
  mountPoints_.push_back(mount);
  identities_[mount] = "another volume " + std::to_string(++volumesMade_);
}

// Does nothing unless unmount set contents aside for this exact cleaned path.
void InMemoryFileSystem::mountBack(const std::string& mountPoint) {
  const std::string mount = clean(mountPoint);
  auto aside = unmounted_.find(mount);
  if (aside == unmounted_.end()) return;
  // What was made below the empty mount point is covered, as on a disk.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    it = it->first == mount || isBelow(it->first, mount) ? nodes_.erase(it) : std::next(it);
  }
  makeParents(mount);
  // Whatever was at and below the mount has just been erased, so merge moves every set-aside node
  // into nodes_ without clashing keys.
  nodes_.merge(aside->second);
  unmounted_.erase(aside);
  std::erase(mountPoints_, mount);
  // Moving the mount to the end changes its index and with it its device number.
  mountPoints_.push_back(mount);
  // Any identity given by mountAnotherInPlace is dropped, and the saved one, if there is one,
  // comes back. Otherwise the default "volume at" name is used.
  identities_.erase(mount);
  if (auto identity = unmountedIdentities_.find(mount); identity != unmountedIdentities_.end()) {
    identities_[mount] = identity->second;
    unmountedIdentities_.erase(identity);
  }
}

void InMemoryFileSystem::stopAnswering(const std::string& mountPoint) {
  stalled_.insert(clean(mountPoint));
}

void InMemoryFileSystem::answerAgain(const std::string& mountPoint) {
  stalled_.erase(clean(mountPoint));
}

// Only stopAnswering makes this false. Stalled mounts still carry out calls, and record only
// counts them.
bool InMemoryFileSystem::answers(const FileURL& item) {
  return stalled_.count(mountPoint(clean(item.path()))) == 0;
}

std::optional<VolumeHere> InMemoryFileSystem::volumeNow(const FileURL& place) {
  std::string existing = clean(place.path());
  while (existing != "/" && find(existing) == nullptr) existing = parentOf(existing);
  const std::string top = mountPoint(existing);
  if (stalled_.count(top) != 0) return std::nullopt;
  auto identity = identities_.find(top);
  return VolumeHere{.top = top,
                    .identity = identity != identities_.end() ? identity->second : "volume at " + top};
}

// Works on the path's shape alone: "/V/.Trash/files/a" gives "/V", and an item in "/.Trash/files"
// gives "/".
std::optional<std::string> InMemoryFileSystem::trashVolumeOf(const FileURL& trashed) {
  const std::string files = parentOf(clean(trashed.path()));
  const std::string trash = parentOf(files);
  if (nameOf(files) != "files" || nameOf(trash) != ".Trash") return std::nullopt;
  return parentOf(trash);
}

// Marks the mount so that keepsInodeNumbers answers false and mountAgain gives its files new inode
// numbers.
void InMemoryFileSystem::numberFilesPerMount(const std::string& mountPoint) {
  numberedPerMount_.insert(clean(mountPoint));
}

// Also renumbers on each lookUp, which record calls for nearly every operation, so an identity
// taken before a call never has the same inode afterwards.
void InMemoryFileSystem::numberFilesAtEveryLookup(const std::string& mountPoint) {
  numberFilesPerMount(mountPoint);
  numberedAtEveryLookup_.insert(clean(mountPoint));
}

// Matches the exact key without following links. All names of the file get one new number, and
// changes is bumped so the status change time moves too.
void InMemoryFileSystem::lookUp(const std::string& path) {
  const std::string at = clean(path);
  auto it = nodes_.find(at);
  if (it == nodes_.end() || numberedAtEveryLookup_.count(mountPoint(at)) == 0) return;
  const uint64_t inode = freshInode();
  for (Node* node : namesOf(it->second.inode)) {
    node->inode = inode;
    ++node->changes;
  }
}

bool InMemoryFileSystem::keepsInodeNumbers(const FileURL& item) {
  return numberedPerMount_.count(mountPoint(item.path())) == 0;
}

// A full scan. Every name sharing the inode is returned, the given one included.
std::vector<InMemoryFileSystem::Node*> InMemoryFileSystem::namesOf(uint64_t inode) {
  std::vector<Node*> out;
  for (auto& [path, node] : nodes_) {
    if (node.inode == inode) out.push_back(&node);
  }
  return out;
}

// The counter is static, so numbers are shared by every instance and never repeat within a
// process. The first number handed out is 1.
uint64_t InMemoryFileSystem::freshInode() {
  static uint64_t next = 0;
  return ++next;
}

// The device is firstDevice_ plus the mount's place in mountPoints_, and the statusChangeTime is
// just the change counter. modificationTime is the date in nanoseconds, rounded: 1.5 seconds gives
// 1500000000.
std::optional<FileIdentity> InMemoryFileSystem::identityOf(const std::string& path) const {
  const Node* node = find(clean(path));
  if (node == nullptr) return std::nullopt;
  const std::string mount = mountPoint(clean(path));
  auto device = std::find(mountPoints_.begin(), mountPoints_.end(), mount) - mountPoints_.begin();
  return FileIdentity{
      .device = firstDevice_ + static_cast<uint64_t>(device),
      .inode = node->inode,
      .size = node->kind == Kind::file ? static_cast<int64_t>(node->contents.size()) : 0,
      .modificationTime = std::llround(node->modificationDate * 1e9),
      .statusChangeTime = static_cast<int64_t>(node->changes)};
}

// Erases the path and everything below it, with no checks and no call recorded.
void InMemoryFileSystem::remove(const std::string& path) {
  std::string root = clean(path);
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == root || isBelow(it->first, root)) {
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
}

bool InMemoryFileSystem::exists(const std::string& path) const {
  return find(clean(path)) != nullptr;
}

std::optional<std::string> InMemoryFileSystem::contents(const std::string& path) const {
  const Node* node = find(clean(path));
  if (node == nullptr || node->kind != Kind::file) return std::nullopt;
  return node->contents;
}

std::optional<Date> InMemoryFileSystem::modificationDate(const std::string& path) const {
  const Node* node = find(clean(path));
  if (node == nullptr) return std::nullopt;
  return node->modificationDate;
}

std::vector<std::string> InMemoryFileSystem::allPaths() const {
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) out.push_back(path);
  return out;
}

std::vector<InMemoryFileSystem::Call> InMemoryFileSystem::calls(Operation operation) const {
  std::vector<Call> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [&](const Call& call) { return call.operation == operation; });
  return out;
}

// The folder is resolved through links, but children are named under the URL as given, so listing
// a link to /a returns paths under the link. Children come in the map's key order.
std::vector<FileURL> InMemoryFileSystem::contentsOfDirectory(const FileURL& folder) {
  record(Operation::contentsOfDirectory, folder);
  std::string resolvedPath;
  const Node* node = resolve(folder.path(), &resolvedPath);
  if (node == nullptr || node->kind != Kind::folder) {
    throw SortError::sourceUnreadable(folder, node == nullptr ? kNoSuchFile : "Not a directory");
  }
  std::vector<FileURL> out;
  for (const auto& [path, child] : nodes_) {
    if (isBelow(path, resolvedPath) && parentOf(path) == resolvedPath) {
      out.push_back(folder.appendingPathComponent(nameOf(path), child.kind == Kind::folder));
    }
  }
  finished(Operation::contentsOfDirectory, folder);
  return out;
}

// Uses find, not resolve, so a symbolic link reports itself with isSymbolicLink set. A path listed
// in snapshotsWithoutVolume gets an unnamed VolumeID.
FileMetadata InMemoryFileSystem::metadata(const FileURL& item) {
  record(Operation::metadata, item);
  const Node* node = find(item.path());
  if (node == nullptr) throw SortError::sourceUnreadable(item, kNoSuchFile);
  std::string name = item.lastPathComponent();
  FileMetadata out(
      item, {.size = node->kind == Kind::file ? static_cast<int64_t>(node->contents.size()) : 0,
             .creationDate = node->creationDate,
             .modificationDate = node->modificationDate,
             .contentTypeIdentifier = node->contentType,
             .isDirectory = node->kind == Kind::folder,
             .isRegularFile = node->kind == Kind::file,
             .isSymbolicLink = node->kind == Kind::link,
             .isHidden = !name.empty() && name[0] == '.',
             .whereFroms = node->whereFroms,
             .volumeID = snapshotsWithoutVolume.count(item.path()) > 0
                             ? VolumeID::unnamed()
                             : VolumeID{mountPoint(item.path())}});
  finished(Operation::metadata, item);
  return out;
}

// Follows links, so a link whose target is missing counts as not existing.
bool InMemoryFileSystem::fileExists(const FileURL& url) {
  record(Operation::fileExists, url);
  bool found = resolve(url.path()) != nullptr;
  finished(Operation::fileExists, url);
  return found;
}

VolumeID InMemoryFileSystem::volumeID(const FileURL& item) {
  record(Operation::volumeID, item);
  if (find(item.path()) == nullptr) throw SortError::sourceUnreadable(item, kNoSuchFile);
  VolumeID out{mountPoint(item.path())};
  finished(Operation::volumeID, item);
  return out;
}

ContentHash InMemoryFileSystem::contentHash(const FileURL& file) {
  record(Operation::contentHash, file);
  const Node* node = resolve(file.path());
  if (node == nullptr) throw SortError::hashUnreadable(file, kNoSuchFile);
  if (node->kind != Kind::file) throw SortError::hashUnreadable(file, "Not a regular file");
  ContentHash out = ContentHashing::sha256(node->contents);
  finished(Operation::contentHash, file);
  return out;
}

// Walks up from the folder and collects each missing level until one exists. An existing folder at
// the path itself is not an error. A non-folder gives "File exists" when it is at the path itself
// and "Not a directory" when it is an ancestor. No folders are made when either error is thrown.
void InMemoryFileSystem::createDirectory(const FileURL& folder) {
  record(Operation::createDirectory, folder);
  std::string path = folder.path();
  std::vector<std::string> missing;
  for (std::string at = path; at != "/"; at = parentOf(at)) {
    const Node* node = resolve(at);
    if (node != nullptr) {
      if (node->kind != Kind::folder) {
        throw SortError::destinationNotCreatable(folder,
                                                 at == path ? "File exists" : "Not a directory");
      }
      break;
    }
    missing.push_back(at);
  }
  for (const auto& at : missing) nodes_[at] = Node{.kind = Kind::folder};
  finished(Operation::createDirectory, folder);
}

// The checks run in a fixed order, and the first that fails decides the error: destination taken,
// source missing, destination's parent not a folder, different mounts, then a move into the item's
// own subtree. The destination is checked without following links, so even a dangling link there
// makes the call refuse.
void InMemoryFileSystem::moveItem(const FileURL& source, const FileURL& destination) {
  record(Operation::moveItem, source, destination);
  if (find(destination.path()) != nullptr) throw SortError::refusedToOverwrite(destination);
  if (find(source.path()) == nullptr) {
    throw SortError::moveFailed(source, destination, kNoSuchFile);
  }
  const Node* parent = resolve(parentOf(destination.path()));
  if (parent == nullptr || parent->kind != Kind::folder) {
    throw SortError::moveFailed(source, destination, kNoSuchFile);
  }
  if (mountPoint(source.path()) != mountPoint(destination.path())) {
    throw SortError::moveFailed(source, destination, "Invalid cross-device link");
  }
  if (isBelow(destination.path(), source.path())) {
    throw SortError::moveFailed(source, destination, "Invalid argument");
  }
  transplant(source.path(), destination.path(), false);
  finished(Operation::moveItem, source, destination);
}

// Unlike moveItem, there is no check that the source and destination share a mount.
FileIdentity InMemoryFileSystem::copyItem(const FileURL& source, const FileURL& destination) {
  record(Operation::copyItem, source, destination);
  if (find(destination.path()) != nullptr) throw SortError::refusedToOverwrite(destination);
  if (find(source.path()) == nullptr) {
    throw SortError::copyFailed(source, destination, kNoSuchFile);
  }
  const Node* parent = resolve(parentOf(destination.path()));
  if (parent == nullptr || parent->kind != Kind::folder) {
    throw SortError::copyFailed(source, destination, kNoSuchFile);
  }
  // The identity is taken before the copy, so the caller gets the source as it was when copied,
  // not the copy's own fresh identity.
  FileIdentity opened = *identityOf(source.path());
  transplant(source.path(), destination.path(), true);
  finished(Operation::copyItem, source, destination);
  return opened;
}

FileIdentity InMemoryFileSystem::identity(const FileURL& item) {
  record(Operation::identity, item);
  auto out = identityOf(item.path());
  if (!out) throw SortError::sourceUnreadable(item, kNoSuchFile);
  finished(Operation::identity, item);
  return *out;
}

std::optional<FileURL> InMemoryFileSystem::trashItem(const FileURL& item) {
  record(Operation::trashItem, item);
  return moveToTrash(item);
}

// It is logged as trashItem, so calls(Operation::trashItem) counts both kinds. A missing item
// skips the identity check and then fails in moveToTrash.
std::optional<FileURL> InMemoryFileSystem::trashItemIfUnchanged(const FileURL& item,
                                                                const FileIdentity& expected) {
  record(Operation::trashItem, item);
  auto now = identityOf(item.path());
  if (now && !expected.stillSameAs(*now, keepsInodeNumbers(item))) {
    throw SortError::sourceChangedDuringMove(item);
  }
  return moveToTrash(item);
}

// makeParents on a child path creates .Trash and files alike. Names that are taken get a counter
// appended: "a.txt", then "a.txt.2", then "a.txt.3".
std::string InMemoryFileSystem::freeTrashName(const FileURL& item) {
  std::string trashFolder = join(mountPoint(item.path()), ".Trash/files");
  makeParents(join(trashFolder, "x"));
  nodes_.try_emplace(trashFolder, Node{.kind = Kind::folder});
  std::string name = item.lastPathComponent();
  std::string target = join(trashFolder, name);
  for (int n = 2; find(target) != nullptr; ++n) {
    target = join(trashFolder, name + "." + std::to_string(n));
  }
  return target;
}

// Called only after record, and ends with finished. The item is moved even when
// reportsTrashLocation is false; only the returned location is withheld.
std::optional<FileURL> InMemoryFileSystem::moveToTrash(const FileURL& item) {
  if (find(item.path()) == nullptr) throw SortError::trashFailed(item, kNoSuchFile);
  std::string target = freeTrashName(item);
  transplant(item.path(), target, false);
  trashedFrom_[target] = clean(item.path());
  FileURL location = FileURL::fromPath(target);
  trashed_.push_back(location);
  finished(Operation::trashItem, item);
  if (!reportsTrashLocation) return std::nullopt;
  return location;
}

// Only logs the call; the fake keeps no trash records to drop.
void InMemoryFileSystem::forgetTrashedItem(const FileURL& trashedLocation,
                                           const FileURL& originalLocation) {
  record(Operation::forgetTrashedItem, trashedLocation, originalLocation);
  finished(Operation::forgetTrashedItem, trashedLocation, originalLocation);
}

bool InMemoryFileSystem::isInTrash(const FileURL& item) {
  record(Operation::isInTrash, item);
  bool inside = liesInTrash(clean(item.path()));
  finished(Operation::isInTrash, item);
  return inside;
}

// True for the mount's .Trash folder itself and for anything below it.
bool InMemoryFileSystem::liesInTrash(const std::string& path) const {
  const std::string trash = join(mountPoint(path), ".Trash");
  return path == trash || isBelow(path, trash);
}

// Keeps the path the folder resolved to when it was held, so later checks can see where it led
// even after the URL's own path moves.
struct InMemoryFileSystem::Held final : HeldFolder {
  Held(FileURL url, std::string leadsTo)
      : HeldFolder(std::move(url)), leadsTo(std::move(leadsTo)) {}
  std::string leadsTo;
};

// resolve writes leadsTo only on success, so a folder that cannot be resolved keeps its cleaned
// path.
std::shared_ptr<FileSystem::HeldFolder> InMemoryFileSystem::holdFolder(const FileURL& folder) {
  std::string leadsTo = clean(folder.path());
  resolve(leadsTo, &leadsTo);
  return std::make_shared<Held>(folder, std::move(leadsTo));
}

// Calls isInTrash, which logs a call. The resolved path checked next is the one from hold time,
// not the current one.
bool InMemoryFileSystem::isHeldInTrash(const HeldFolder& folder) {
  if (isInTrash(folder.url())) return true;
  const auto* held = dynamic_cast<const Held*>(&folder);
  return held != nullptr && liesInTrash(held->leadsTo);
}

// Only checks that the item resolves; there is no buffered state in memory to flush.
void InMemoryFileSystem::synchronize(const FileURL& item) {
  record(Operation::synchronize, item);
  if (resolve(item.path()) == nullptr) throw SortError::copyFailed(item, item, kNoSuchFile);
  finished(Operation::synchronize, item);
}

// Empty until something has been trashed on the item's mount, because only freeTrashName creates
// the folder.
std::vector<FileURL> InMemoryFileSystem::trashFoldersFor(const FileURL& item) {
  std::string folder = join(mountPoint(clean(item.path())), ".Trash/files");
  if (find(folder) == nullptr) return {};
  return {FileURL::fromPath(folder, true)};
}

// Looks up the name without following links, so a link at the path throws as changed. Only this
// name is erased; other names of the file stay.
void InMemoryFileSystem::removeOwnFile(const FileURL& item, const FileIdentity& made,
                                       const std::string&) {
  record(Operation::removeOwnFile, item);
  const Node* node = find(item.path());
  if (node == nullptr) throw SortError::copyFailed(item, item, kNoSuchFile);
  if (node->kind != Kind::file ||
      !made.stillSameAs(*identityOf(item.path()), keepsInodeNumbers(item))) {
    throw SortError::sourceChangedDuringMove(item);
  }
  nodes_.erase(item.path());
  finished(Operation::removeOwnFile, item);
}

// Two different paths on one mount that hold the same inode and whose first name is not a folder.
// Any other case gives nullopt.
std::optional<FileIdentity> InMemoryFileSystem::oneFileUnderBoth(const FileURL& name,
                                                                 const FileURL& other) {
  const Node* first = find(name.path());
  const Node* second = find(other.path());
  if (first == nullptr || second == nullptr || first->kind == Kind::folder ||
      name.path() == other.path() || first->inode != second->inode ||
      mountPoint(name.path()) != mountPoint(other.path())) {
    return std::nullopt;
  }
  return identityOf(name.path());
}

// Finds a trash path recorded as coming from this item that still holds the item's inode, meaning
// the trash name and the item are still one file. With several matches, the first in
// trashedFrom_'s key order wins.
std::optional<FileURL> InMemoryFileSystem::trashedNameOf(const FileURL& item) {
  const Node* node = find(item.path());
  if (node == nullptr) return std::nullopt;
  for (const auto& [location, from] : trashedFrom_) {
    const Node* trashed = find(location);
    if (from == item.path() && trashed != nullptr && trashed->inode == node->inode) {
      return FileURL::fromPath(location);
    }
  }
  return std::nullopt;
}

// record skips lookUp for this operation, so an every-lookup mount does not renumber the file
// before the two names are compared.
void InMemoryFileSystem::removeSecondName(const FileURL& name, const FileURL& other,
                                          const FileIdentity& file, const std::string&) {
  record(Operation::removeSecondName, name, other);
  const Node* node = find(name.path());
  if (node == nullptr) throw SortError::copyFailed(name, name, kNoSuchFile);
  auto both = oneFileUnderBoth(name, other);
  if (!both || both->device != file.device || both->inode != file.inode) {
    throw SortError::sourceChangedDuringMove(name);
  }
  const uint64_t inode = node->inode;
  nodes_.erase(name.path());
  // The remaining names count a change, as a lower link count would on a real disk.
  for (Node* kept : namesOf(inode)) ++kept->changes;
  finished(Operation::removeSecondName, name, other);
}

// Any node below the folder, even a link, makes the folder count as not empty.
void InMemoryFileSystem::removeEmptyFolder(const FileURL& folder) {
  record(Operation::removeEmptyFolder, folder);
  const std::string path = clean(folder.path());
  const Node* node = find(path);
  if (node == nullptr) throw SortError::destinationNotCreatable(folder, kNoSuchFile);
  if (node->kind != Kind::folder) {
    throw SortError::destinationNotCreatable(folder, "Not a directory");
  }
  if (std::any_of(nodes_.begin(), nodes_.end(),
                  [&](const auto& item) { return isBelow(item.first, path); })) {
    throw SortError::destinationNotCreatable(folder, "Directory not empty");
  }
  nodes_.erase(path);
  finished(Operation::removeEmptyFolder, folder);
}

// The work happens in a fixed order: renumbering lookups first, so the identity the operation sees
// is already fresh, then the count of calls to stalled mounts, then the log, then beforeCall. A
// hook can therefore change the disk before the operation reads it.
void InMemoryFileSystem::record(Operation operation, const FileURL& url,
                                const std::optional<FileURL>& destination) {
  // A second name is all removeSecondName looks for, and a volume that
  // renumbers its files has none.
  if (operation != Operation::removeSecondName) {
    lookUp(url.path());
    if (destination) lookUp(destination->path());
  }
  // Each named path on a stalled mount counts once, so a move whose source and destination are
  // both stalled adds two.
  for (const FileURL* named : {&url, destination ? &*destination : nullptr}) {
    if (named && stalled_.count(mountPoint(clean(named->path()))) != 0) ++callsToStalled_;
  }
  Call call{operation, url, destination};
  calls_.push_back(call);
  if (beforeCall) beforeCall(call);
}

void InMemoryFileSystem::finished(Operation operation, const FileURL& url,
                                  const std::optional<FileURL>& destination) {
  // Runs only after an operation succeeds, since every failure throws before reaching it.
  if (afterCall) afterCall(Call{operation, url, destination});
}

// Matches the exact key, without cleaning and without following links.
const InMemoryFileSystem::Node* InMemoryFileSystem::find(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Only the last component is followed; links in parent folders are not resolved. Relative targets
// are taken from the link's own folder, and 40 hops without reaching a non-link give nullptr, as a
// loop would.
const InMemoryFileSystem::Node* InMemoryFileSystem::resolve(const std::string& path,
                                                            std::string* resolvedPath) const {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    const Node* node = find(at);
    if (node == nullptr) return nullptr;
    if (node->kind != Kind::link) {
      if (resolvedPath != nullptr) *resolvedPath = at;
      return node;
    }
    at = node->linkTarget.starts_with("/") ? clean(node->linkTarget)
                                           : clean(join(parentOf(at), node->linkTarget));
  }
  return nullptr;
}

// Stops at the first ancestor that is already a folder. A missing ancestor, or one that is a file
// or link, is replaced by an empty folder.
void InMemoryFileSystem::makeParents(const std::string& path) {
  for (std::string at = parentOf(path); at != "/"; at = parentOf(at)) {
    auto [it, inserted] = nodes_.try_emplace(at, Node{.kind = Kind::folder});
    if (!inserted && it->second.kind == Kind::folder) break;
    it->second = Node{.kind = Kind::folder};
  }
}

// Picks the longest mount containing the path: with mounts "/" and "/V/A", "/V/A/x" maps to
// "/V/A", while "/V/AB" maps to "/".
std::string InMemoryFileSystem::mountPoint(const std::string& path) const {
  std::string best = "/";
  for (const auto& mount : mountPoints_) {
    if ((path == mount || isBelow(path, mount)) && mount.size() > best.size()) best = mount;
  }
  return best;
}

// Collects the subtree rebased under the new path before changing any nodes, so iterating the map
// is not disturbed by the erasing and inserting that follow.
void InMemoryFileSystem::transplant(const std::string& from, const std::string& to,
                                    bool keepSource) {
  std::vector<std::pair<std::string, Node>> moved;
  for (const auto& [path, node] : nodes_) {
    if (path == from) moved.emplace_back(to, node);
    if (isBelow(path, from)) moved.emplace_back(to + path.substr(from.size()), node);
  }
  if (keepSource) {
    // Every copied node gets its own fresh inode and a zero change count, so names that shared a
    // file in the source do not share one in the copy.
    for (auto& [path, node] : moved) {
      node.inode = freshInode();
      node.changes = 0;
    }
  } else {
    // A move keeps the inode and change count, so identities survive. The source is removed before
    // the copies are written, so nothing is left behind under the old paths.
    remove(from);
  }
  for (auto& [path, node] : moved) nodes_[path] = std::move(node);
}

}  // namespace rozuzed::testing
