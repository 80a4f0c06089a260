// One timeline of what a run does to the disk and to its journal, for tests
// that a journal record never gets ahead of the disk: each change a file
// step makes to a folder's entries, each flush of a folder, and each journal
// write that records where files are. A power cut keeps of a folder only
// what was flushed, so every folder a recorded entry's steps changed must be
// flushed after its last change and before the write that records it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rozuzed/filesystem/file_system.h"
#include "rozuzed/support/uuid.h"
#include "rozuzed/testing/recording_journal_store.h"

namespace rozuzed::testing {

class DiskTimeline {
 public:
  // A step that changed the entries of `folders`, naming the items it moved,
  // made or removed. A made folder names itself, and it stands for every
  // item below it.
  void changed(std::string what, std::vector<FileURL> items, std::vector<FileURL> folders,
               bool madeFolder = false) {
    Event event{.kind = Event::Kind::change, .what = std::move(what), .madeFolder = madeFolder};
    for (const auto& item : items) event.items.push_back(item.path());
    for (const auto& folder : folders) event.folders.push_back(folder.path());
    events_.push_back(std::move(event));
  }

  void flushed(const FileURL& folder) {
    events_.push_back(Event{.kind = Event::Kind::flush, .items = {folder.path()}});
  }

  // Every journal write; hand it RecordingJournalStore::beforeWrite.
  void journalWrite(const JournalCall& call) {
    Event event{.kind = Event::Kind::write, .what = kindName(call.kind)};
    if (call.kind == JournalCall::Kind::amendIntent) event.dropped = placesDroppedBy(call);
    for (const auto* list : {&call.intents, &call.completed}) {
      for (const JournalEntry& entry : *list) entries_.insert_or_assign(entry.id, entry);
    }
    switch (call.kind) {
      case JournalCall::Kind::commit:
      case JournalCall::Kind::finishRun:
      case JournalCall::Kind::applyRecovery:
        for (const JournalEntry& entry : call.completed) {
          if (entry.state == EntryState::committed) {
            event.recorded.push_back(entry.id);
          } else if (entry.state == EntryState::abandoned) {
            event.recorded.push_back(entry.id);
            event.left.push_back(entry.id);
          }
        }
        break;
      case JournalCall::Kind::markUndone:
      case JournalCall::Kind::clearUndone:
        event.recorded = call.ids;
        break;
      case JournalCall::Kind::beginRun:
      case JournalCall::Kind::amendIntent:
        break;
    }
    recordsChecked_ += event.recorded.size() + (event.dropped.empty() ? 0 : 1);
    events_.push_back(std::move(event));
  }

  // How many records of where files are the journal was given.
  std::size_t recordsChecked() const { return recordsChecked_; }

  // One line for each folder that a step of a recorded entry changed and
  // that was not flushed between that step and the write that recorded the
  // entry; empty when no record got ahead of the disk. A record says where
  // the file is (committed, or put back), or that it stayed (abandoned). An
  // intent amended to name another place says that nothing of the run's is
  // left at the places it names no more: no record will ever name them again.
  std::vector<std::string> recordsAheadOfTheDisk() const {
    std::vector<std::string> out;
    for (std::size_t w = 0; w < events_.size(); ++w) {
      const Event& write = events_[w];
      if (write.kind != Event::Kind::write) continue;
      auto check = [&](const std::vector<std::string>& places, bool stayed,
                       const std::string& what) {
        for (std::size_t c = 0; c < w; ++c) {
          const Event& change = events_[c];
          if (change.kind != Event::Kind::change || (stayed && change.madeFolder) ||
              !involves(change, places)) {
            continue;
          }
          for (const std::string& folder : change.folders) {
            if (flushedBetween(folder, c, w)) continue;
            out.push_back(write.what + " recorded " + what + " before " + folder +
                          " was flushed after " + change.what);
          }
        }
      };
      for (const Uuid& id : write.recorded) {
        const bool stayed = std::find(write.left.begin(), write.left.end(), id) != write.left.end();
        check(placesOf(id), stayed, describe(id));
      }
      // That nothing is left there: a folder made on the way, should it be
      // lost, takes with it whatever it held.
      for (const std::string& place : write.dropped) check({place}, true, "no more " + place);
    }
    return out;
  }

 private:
  struct Event {
    enum class Kind { change, flush, write };
    Kind kind;
    std::string what;
    // change: the items; flush: the folder.
    std::vector<std::string> items;
    std::vector<std::string> folders;
    bool madeFolder = false;
    // write: the entries whose places it records, and of them those that
    // say their file stayed where it was: folders made for it change
    // nothing such a record says.
    std::vector<Uuid> recorded;
    std::vector<Uuid> left;
    // amendIntent: the places the intent named before and names no more.
    std::vector<std::string> dropped;
  };

  static std::string kindName(JournalCall::Kind kind) {
    switch (kind) {
      case JournalCall::Kind::beginRun:
        return "beginRun";
      case JournalCall::Kind::commit:
        return "commit";
      case JournalCall::Kind::finishRun:
        return "finishRun";
      case JournalCall::Kind::amendIntent:
        return "amendIntent";
      case JournalCall::Kind::applyRecovery:
        return "applyRecovery";
      case JournalCall::Kind::markUndone:
        return "markUndone";
      case JournalCall::Kind::clearUndone:
        break;
    }
    return "clearUndone";
  }

  std::vector<std::string> placesDroppedBy(const JournalCall& call) const {
    std::vector<std::string> dropped;
    const JournalEntry& amended = call.completed.front();
    auto found = entries_.find(amended.id);
    if (found == entries_.end()) return dropped;
    std::vector<std::string> before;
    std::vector<std::string> after;
    addPlacesOf(found->second, before);
    addPlacesOf(amended, after);
    for (const std::string& place : before) {
      if (std::find(after.begin(), after.end(), place) == after.end()) dropped.push_back(place);
    }
    return dropped;
  }

  static void addPlacesOf(const JournalEntry& entry, std::vector<std::string>& places) {
    places.push_back(entry.sourceURL.path());
    places.push_back(entry.destinationURL.path());
    if (entry.tempURL) places.push_back(entry.tempURL->path());
    if (entry.trashedSourceURL) places.push_back(entry.trashedSourceURL->path());
  }

  // The places of an entry, of the entry it reverses, and of the entries
  // that reverse it: an undo's steps touch the places of the move it undoes.
  std::vector<std::string> placesOf(const Uuid& id) const {
    std::vector<std::string> places;
    auto found = entries_.find(id);
    if (found == entries_.end()) return places;
    addPlacesOf(found->second, places);
    if (found->second.reversesEntryID) {
      if (auto below = entries_.find(*found->second.reversesEntryID); below != entries_.end()) {
        addPlacesOf(below->second, places);
      }
    }
    for (const auto& [otherID, other] : entries_) {
      if (other.reversesEntryID == id) addPlacesOf(other, places);
    }
    return places;
  }

  static bool involves(const Event& change, const std::vector<std::string>& places) {
    for (const std::string& item : change.items) {
      for (const std::string& place : places) {
        if (item == place) return true;
        if (change.madeFolder && place.size() > item.size() && place.starts_with(item) &&
            place[item.size()] == '/') {
          return true;
        }
      }
    }
    return false;
  }

  bool flushedBetween(const std::string& folder, std::size_t after, std::size_t before) const {
    for (std::size_t i = after + 1; i < before; ++i) {
      if (events_[i].kind == Event::Kind::flush && events_[i].items.front() == folder) return true;
    }
    return false;
  }

  std::string describe(const Uuid& id) const {
    auto found = entries_.find(id);
    if (found == entries_.end()) return id.text();
    return found->second.sourceURL.path() + " -> " + found->second.destinationURL.path();
  }

  std::vector<Event> events_;
  std::map<Uuid, JournalEntry> entries_;
  std::size_t recordsChecked_ = 0;
};

// Passes every call to another file system and notes in a timeline what
// each step changed and each folder flushed. What a step changed is worked
// out here, from the call and what the disk held before it, not asked of
// the file system under test.
class RecordingFileSystem final : public FileSystem {
 public:
  RecordingFileSystem(FileSystem& inner, DiskTimeline& timeline)
      : inner_(&inner), timeline_(&timeline) {}

  std::vector<FileURL> contentsOfDirectory(const FileURL& f) override {
    return inner_->contentsOfDirectory(f);
  }
  FileMetadata metadata(const FileURL& i) override { return inner_->metadata(i); }
  FileMetadata facts(const FileURL& i) override { return inner_->facts(i); }
  std::vector<std::string> downloadSources(const FileURL& i) override {
    return inner_->downloadSources(i);
  }
  bool fileExists(const FileURL& u) override { return inner_->fileExists(u); }
  VolumeID volumeID(const FileURL& i) override { return inner_->volumeID(i); }
  bool answers(const FileURL& i) override { return inner_->answers(i); }
  std::string volumeTopFor(const FileURL& p) override { return inner_->volumeTopFor(p); }
  std::optional<std::string> trashVolumeOf(const FileURL& t) override {
    return inner_->trashVolumeOf(t);
  }
  ContentHash contentHash(const FileURL& f) override { return inner_->contentHash(f); }
  FileIdentity identity(const FileURL& i) override { return inner_->identity(i); }
  bool keepsInodeNumbers(const FileURL& i) override { return inner_->keepsInodeNumbers(i); }
  bool isInTrash(const FileURL& i) override { return inner_->isInTrash(i); }
  std::vector<FileURL> trashFoldersFor(const FileURL& i) override {
    return inner_->trashFoldersFor(i);
  }

  void createDirectory(const FileURL& folder) override {
    std::vector<FileURL> made;
    std::vector<FileURL> parents;
    for (FileURL level = folder; !inner_->fileExists(level) && level.path() != "/";
         level = level.deletingLastPathComponent()) {
      made.push_back(level);
      parents.push_back(level.deletingLastPathComponent());
    }
    inner_->createDirectory(folder);
    if (!made.empty()) {
      timeline_->changed("making " + folder.path(), made, parents, /*madeFolder=*/true);
    }
  }
  void moveItem(const FileURL& s, const FileURL& d) override {
    inner_->moveItem(s, d);
    timeline_->changed("moving " + s.path() + " to " + d.path(), {s, d},
                       {s.deletingLastPathComponent(), d.deletingLastPathComponent()});
  }
  FileIdentity copyItem(const FileURL& s, const FileURL& d) override {
    FileIdentity opened = inner_->copyItem(s, d);
    timeline_->changed("copying " + s.path() + " to " + d.path(), {s, d},
                       {d.deletingLastPathComponent()});
    return opened;
  }
  std::optional<FileURL> trashItem(const FileURL& i) override {
    std::optional<FileURL> location = inner_->trashItem(i);
    trashed(i, location);
    return location;
  }
  std::optional<FileURL> trashItemIfUnchanged(const FileURL& i, const FileIdentity& e) override {
    std::optional<FileURL> location = inner_->trashItemIfUnchanged(i, e);
    trashed(i, location);
    return location;
  }
  void clearUnfinishedTrashRecords(const std::vector<FileURL>& items,
                                   std::optional<Date> since) override {
    inner_->clearUnfinishedTrashRecords(items, since);
  }
  void forgetTrashedItem(const FileURL& t, const FileURL& o) override {
    inner_->forgetTrashedItem(t, o);
    std::optional<FileURL> records = recordsBeside(t);
    if (records) timeline_->changed("dropping the record of " + t.path(), {t, o}, {*records});
  }
  void removeEmptyFolder(const FileURL& f) override {
    inner_->removeEmptyFolder(f);
    timeline_->changed("removing " + f.path(), {f}, {f.deletingLastPathComponent()});
  }
  void synchronize(const FileURL& i) override {
    inner_->synchronize(i);
    timeline_->flushed(i);
  }
  void removeOwnFile(const FileURL& i, const FileIdentity& m, const std::string& a) override {
    inner_->removeOwnFile(i, m, a);
    timeline_->changed("removing " + i.path(), {i}, {i.deletingLastPathComponent()});
  }
  std::optional<FileIdentity> oneFileUnderBoth(const FileURL& n, const FileURL& o) override {
    return inner_->oneFileUnderBoth(n, o);
  }
  std::optional<FileURL> trashedNameOf(const FileURL& i) override {
    return inner_->trashedNameOf(i);
  }
  void removeSecondName(const FileURL& n, const FileURL& o, const FileIdentity& f,
                        const std::string& a) override {
    inner_->removeSecondName(n, o, f, a);
    timeline_->changed("removing the name " + n.path(), {n}, {n.deletingLastPathComponent()});
  }

  std::shared_ptr<HeldFolder> holdFolder(const FileURL& f) override {
    return inner_->holdFolder(f);
  }
  bool stillNames(const HeldFolder& f) override { return inner_->stillNames(f); }
  bool isHeldInTrash(const HeldFolder& f) override { return inner_->isHeldInTrash(f); }
  void moveInto(const FileURL& s, const HeldFolder& f, const std::string& n) override {
    inner_->moveInto(s, f, n);
    timeline_->changed("moving " + s.path() + " to " + f.child(n).path(), {s, f.child(n)},
                       {s.deletingLastPathComponent(), f.url()});
  }
  FileIdentity copyInto(const FileURL& s, const HeldFolder& f, const std::string& n) override {
    FileIdentity opened = inner_->copyInto(s, f, n);
    timeline_->changed("copying " + s.path() + " to " + f.child(n).path(), {s, f.child(n)},
                       {f.url()});
    return opened;
  }
  void renameWithin(const HeldFolder& f, const std::string& from, const std::string& to) override {
    inner_->renameWithin(f, from, to);
    timeline_->changed("renaming " + f.child(from).path() + " to " + to,
                       {f.child(from), f.child(to)}, {f.url()});
  }
  FileIdentity identityIn(const HeldFolder& f, const std::string& n) override {
    return inner_->identityIn(f, n);
  }
  Arrival arrivalIn(const HeldFolder& f, const std::string& n) override {
    return inner_->arrivalIn(f, n);
  }
  ContentHash contentHashIn(const HeldFolder& f, const std::string& n) override {
    return inner_->contentHashIn(f, n);
  }
  void synchronizeHeld(const HeldFolder& f) override {
    inner_->synchronizeHeld(f);
    timeline_->flushed(f.url());
  }
  void synchronizeIn(const HeldFolder& f, const std::string& n) override {
    inner_->synchronizeIn(f, n);
    timeline_->flushed(f.child(n));
  }
  void removeOwnFileIn(const HeldFolder& f, const std::string& n, const FileIdentity& m,
                       const std::string& a) override {
    inner_->removeOwnFileIn(f, n, m, a);
    timeline_->changed("removing " + f.child(n).path(), {f.child(n)}, {f.url()});
  }
  void removeSecondNameIn(const HeldFolder& f, const std::string& n, const FileURL& o,
                          const FileIdentity& file, const std::string& a) override {
    inner_->removeSecondNameIn(f, n, o, file, a);
    timeline_->changed("removing the name " + f.child(n).path(), {f.child(n)}, {f.url()});
  }

 private:
  // The folder of the Trash's records beside the folder of its items, when
  // the Trash keeps them apart.
  std::optional<FileURL> recordsBeside(const FileURL& trashed) {
    const FileURL files = trashed.deletingLastPathComponent();
    if (files.lastPathComponent() != "files") return std::nullopt;
    FileURL records = files.deletingLastPathComponent().appendingPathComponent("info", true);
    if (!inner_->fileExists(records)) return std::nullopt;
    return records;
  }

  void trashed(const FileURL& item, const std::optional<FileURL>& location) {
    std::vector<FileURL> folders = {item.deletingLastPathComponent()};
    std::vector<FileURL> items = {item};
    if (location) {
      items.push_back(*location);
      folders.push_back(location->deletingLastPathComponent());
      if (auto records = recordsBeside(*location)) folders.push_back(*records);
    } else {
      for (const FileURL& folder : inner_->trashFoldersFor(item)) folders.push_back(folder);
    }
    timeline_->changed("trashing " + item.path(), items, folders);
  }

  FileSystem* inner_;
  DiskTimeline* timeline_;
};

}  // namespace rozuzed::testing
