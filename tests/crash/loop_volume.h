// Small volumes of their own for the tests that run the driver on real file
// systems: an image on a loop device, mounted at a folder, taken away and
// brought back; and what those tests check once the driver is done: every
// file once outside the Trash, and the journal true to the disk.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rozuzed/filesystem/content_hashing.h"
#include "rozuzed/testing/mount_namespace.h"
#include "rozuzed/testing/subprocess.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed::testing {

inline std::optional<std::string> systemTool(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    std::string path = std::string(folder) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// Why the loop volumes cannot be had here.
struct Unavailable {
  std::string reason;
};

inline std::string runTool(const std::vector<std::string>& command) {
  ProcessResult result = runProcess(command);
  if (result.exitCode != 0) {
    std::string line;
    for (const auto& word : command) line += word + " ";
    throw std::runtime_error(line + "failed: " + result.standardError);
  }
  return result.standardOutput;
}

// Flushes the whole file system that holds `path`.
inline void flushVolume(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) throw std::runtime_error("syncfs " + path);
  ::close(fd);
}

inline dev_t deviceOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path);
  return status.st_dev;
}

// A small volume of the file system `type` on a loop device, mounted at a
// folder of its own until it goes; unmounting releases the loop device.
// "ext4" and "btrfs" are the kernel's, mounted with a commit interval far
// longer than any test, so each holds back whatever it was not asked to
// flush; "exfat" is mounted through FUSE by exfat-fuse, which has neither a
// no-replace rename nor hard links, folds the case of names and numbers
// files as it meets them. "vfat" is the kernel's FAT, which refuses a chmod
// that would need bits FAT does not have; "fusefat" is FAT through FUSE by
// fusefat, which reads the image itself, with no loop device, and has
// neither chmod nor chown (ENOSYS), a no-replace rename nor hard links.
//
// The volumes are mounted in a mount namespace of the test process's own,
// which the programs it starts share. Any other process that takes a mount
// namespace of its own (a test beside this one that stalls a volume there)
// would otherwise take a copy of the volume's mount, which outlives the
// volume's unmount here and keeps its loop device: mounted again, the image
// would come back on that device as it was set up, read-only once it was.
class LoopVolume {
 public:
  LoopVolume(const std::string& type, const std::string& image, std::string mountPoint)
      : type_(type), image_(image), mountPoint_(std::move(mountPoint)) {
    const std::string format = isFat() ? "vfat" : type;
    auto mkfs = systemTool("mkfs." + format);
    if (!systemTool("mount") || !systemTool("umount") || !systemTool("cp") || !mkfs) {
      throw Unavailable{"mount, umount, cp or mkfs." + format + " is missing"};
    }
    if (type == "exfat" && !systemTool("mount.exfat-fuse")) {
      throw Unavailable{"mount.exfat-fuse is missing"};
    }
    if (type == "fusefat" && !systemTool("fusefat")) throw Unavailable{"fusefat is missing"};
    if ((type == "exfat" || type == "fusefat") && ::access("/dev/fuse", R_OK | W_OK) != 0) {
      throw Unavailable{"/dev/fuse is missing"};
    }
    if (type != "fusefat" && ::access("/dev/loop-control", R_OK | W_OK) != 0) {
      throw Unavailable{"there are no loop devices here (/dev/loop-control is missing)"};
    }
    if (auto reason = stayInPrivateMountNamespace()) throw Unavailable{*reason};
    std::filesystem::create_directories(mountPoint_);
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, type == "exfat" ? 64 << 20
                                         : isFat()       ? 32 << 20
                                                         : 16 << 20);
    std::vector<std::string> command = {*mkfs, image_};
    // A btrfs volume this small keeps data and metadata together.
    if (type == "btrfs") command = {*mkfs, "-q", "-f", "--mixed", image_};
    if (type == "ext4") command = {*mkfs, "-q", "-F", image_};
    ProcessResult made = runProcess(command);
    if (made.exitCode != 0) throw Unavailable{"mkfs." + type + " failed: " + made.standardError};
    mount(image_);
  }

  ~LoopVolume() {
    unmount();
    for (const std::string& device : heldDevices_) {
      runProcess({*systemTool("losetup"), "-d", device});
    }
  }
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  const std::string& path() const { return mountPoint_; }

  // Takes the image as the device has it now, nothing flushed first, and
  // mounts that in place of the volume: what a power cut would leave. For
  // the kernel's file systems only: one through FUSE holds back what it
  // has not written in a process of its own.
  void cutPower() {
    const std::string cut = image_ + ".cut";
    runTool({*systemTool("cp"), "--sparse=always", image_, cut});
    unmount();
    mount(cut);
    image_ = cut;
  }

  // The loop device the volume is mounted from, as the mount table names it.
  std::string mountedDevice() const {
    const std::vector<std::string> words = mountTableLine();
    std::string device;
    auto separator = std::find(words.begin(), words.end(), "-");
    if (words.end() - separator > 2) device = *(separator + 2);
    if (!device.starts_with("/dev/loop")) throw Unavailable{"no loop device at " + mountPoint_};
    return device;
  }

  // Takes the volume away, to come back with mountAgain, on whichever loop
  // device is free then.
  void eject() { unmount(); }
  // Takes the volume away as a disk unplugged goes, to come back with
  // mountAgain. A spare image holds the loop device it leaves until the
  // volume goes, so it comes back on another one: the same files under
  // another device number where the file system takes its number from the
  // device (ext4).
  void unplug() {
    auto losetup = systemTool("losetup");
    if (!losetup) throw Unavailable{"losetup is missing"};
    const std::string device = mountedDevice();
    unmount();
    const std::string spare = image_ + ".spare";
    std::ofstream(spare).close();
    std::filesystem::resize_file(spare, 1 << 20);
    if (runProcess({*losetup, device, spare}).exitCode == 0) heldDevices_.push_back(device);
  }
  void mountAgain() { mount(image_); }
  // Mounts the volume again, read-only, as a stick whose lock is slid on.
  void mountReadOnly() {
    unmount();
    mount(image_, "ro");
  }

 private:
  bool isFat() const { return type_ == "vfat" || type_ == "fusefat"; }

  void mount(const std::string& image, const std::string& options = "rw") {
    std::vector<std::string> command;
    if (type_ == "exfat") {
      command = {*systemTool("mount"), "-t",  "exfat-fuse", "-o",
                 "loop," + options,    image, mountPoint_};
    } else if (type_ == "vfat") {
      command = {*systemTool("mount"), "-t", "vfat", "-o", "loop," + options, image, mountPoint_};
    } else if (type_ == "fusefat") {
      // fusefat writes only when asked to with its own option.
      command = {*systemTool("fusefat"), "-o", options == "rw" ? "rw+" : "ro", image, mountPoint_};
    } else {
      // Ten minutes between commits: nothing reaches the device in the test
      // unless it is flushed.
      command = {*systemTool("mount"),         "-t",  type_,      "-o",
                 "loop,commit=600," + options, image, mountPoint_};
    }
    ProcessResult mounted = runProcess(command);
    if (mounted.exitCode != 0) {
      throw Unavailable{"cannot mount a loop device: " + mounted.standardError};
    }
    mounted_ = true;
    if (type_ == "fusefat") daemon_ = daemonServing(image);
    // mount takes a loop device still set up for the image rather than a
    // new one, and exfat-fuse mounts a device it cannot write read-only
    // with no more than a warning: a test must not go on with a volume
    // other than the one it asked for.
    const std::string access = mountOptions().substr(0, 2);
    if (access != options) {
      throw std::runtime_error(image + " was mounted " + access + " at " + mountPoint_ + " when " +
                               options + " was asked: " + mounted.standardError);
    }
  }

  void unmount() {
    if (!mounted_) return;
    if (runProcess({*systemTool("umount"), mountPoint_}).exitCode != 0) {
      // Something still holds it: let it go once that lets go.
      runProcess({*systemTool("umount"), "-l", mountPoint_});
    }
    mounted_ = false;
    // fusefat writes the image itself and may still be at it as it ends:
    // the image is whole once the daemon is gone.
    if (daemon_ > 0) {
      for (int waited = 0; waited < 1000 && ::kill(daemon_, 0) == 0; ++waited) ::usleep(10'000);
      daemon_ = 0;
    }
  }

  // The process that serves the FUSE mount of `image`, found by its command
  // line; 0 when there is none.
  static pid_t daemonServing(const std::string& image) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file(entry.path() / "cmdline");
      std::string cmdline((std::istreambuf_iterator<char>(file)), {});
      std::vector<std::string> words;
      for (std::size_t start = 0; start < cmdline.size();) {
        const std::size_t end = cmdline.find('\0', start);
        words.push_back(cmdline.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      if (!words.empty() && words[0].ends_with("fusefat") &&
          std::find(words.begin(), words.end(), image) != words.end()) {
        return static_cast<pid_t>(std::stoi(name));
      }
    }
    return 0;
  }

  // The words of the mount table's line for the volume's mount: the last
  // one at its mount point, the one the mount point shows. Empty when there
  // is none.
  std::vector<std::string> mountTableLine() const {
    std::ifstream table("/proc/self/mountinfo");
    std::vector<std::string> found;
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
      if (words.size() > 5 && words[4] == mountPoint_) found = std::move(words);
    }
    return found;
  }

  // The mount's own options, "rw,..." or "ro,...".
  std::string mountOptions() const {
    const std::vector<std::string> words = mountTableLine();
    return words.empty() ? std::string() : words[5];
  }

  std::string type_;
  std::string image_;
  std::string mountPoint_;
  bool mounted_ = false;
  // The fusefat daemon serving the mount.
  pid_t daemon_ = 0;
  // The loop devices spare images hold until the volume goes.
  std::vector<std::string> heldDevices_;
};

inline std::string hashOf(const std::string& path) {
  auto contents = readFile(path);
  if (!contents) return "";
  return ContentHashing::sha256(*contents).sha256;
}

// Whether `path` lies in a Trash's folder: one named ".Trash" or
// ".Trash-<uid>" at the top of its volume, or the home Trash `homeTrash`.
inline bool isInATrash(const std::filesystem::path& path, const std::string& homeTrash) {
  if (path.string().starts_with(homeTrash + "/")) return true;
  for (const auto& part : path) {
    if (part.string().starts_with(".Trash")) return true;
  }
  return false;
}

struct EntryRow {
  std::string kind;
  std::string state;
  std::string source;
  std::string destination;
  bool undone = false;
};

inline std::vector<EntryRow> readEntries(const std::string& database) {
  std::vector<EntryRow> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open the journal: " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT r.kind, e.state, e.sourcePath, e.destinationPath, e.undoneAt IS NOT NULL "
      "FROM entry e JOIN run r ON r.id = e.runId";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  } else {
    auto text = [&](int column) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
      out.push_back({text(0), text(1), text(2), text(3), sqlite3_column_int(statement, 4) != 0});
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

// The id of every run of the journal, with its kind, in the order stored.
inline std::vector<std::pair<std::string, std::string>> readRuns(const std::string& database) {
  std::vector<std::pair<std::string, std::string>> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, id FROM run", -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return out;
}

// Where a driver is killed: the nth arrival at a fault point.
struct Fault {
  std::string point;
  int nth = 1;
};

// The driver run with `arguments`, its data folder (journal, run lock, home
// Trash) `data` and its home folder `home`, killed at `fault` when given.
inline ProcessResult runDriver(const std::vector<std::string>& arguments, const std::string& data,
                               const std::string& home,
                               const std::optional<Fault>& fault = std::nullopt) {
  std::vector<std::string> command = {builtProgram("ombrix-driver")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProcess(command, {{"XDG_DATA_HOME", data},
                              {"HOME", home},
                              {"ROZUZED_FAULT", fault ? std::optional(fault->point) : std::nullopt},
                              {"ROZUZED_FAULT_NTH",
                               fault ? std::optional(std::to_string(fault->nth)) : std::nullopt},
                              {"ROZUZED_FAULT_SIGNAL", std::nullopt},
                              {"ROZUZED_FAULT_RANDOM_SEED", std::nullopt},
                              {"ROZUZED_FAULT_DELAY_MS", std::nullopt}});
}

// No record a move into a Trash of `trashes` began is left unfinished: each
// Trash is the scene's alone, so everything in its info/ folder is a
// .trashinfo record whose item is in files/.
inline void expectEveryTrashRecordFinished(const std::vector<std::filesystem::path>& trashes) {
  for (const std::filesystem::path& trash : trashes) {
    std::error_code error;
    for (const auto& record : std::filesystem::directory_iterator(trash / "info", error)) {
      const std::filesystem::path item = trash / "files" / record.path().stem();
      EXPECT_TRUE(record.path().extension() == ".trashinfo" &&
                  std::filesystem::exists(std::filesystem::symlink_status(item, error)))
          << "a Trash record of ours is left unfinished: " << record.path();
    }
  }
}

// Every file of `contents` (its first place mapped to the hash of its
// bytes) once outside the Trash and under one name, among the regular files
// below `roots`; no staging file left outside the Trash; and every file the
// journal at `journal` holds as moved where it says: at an apply's
// destination until undone, back at its source once an undo put it there.
// No entry needs the user's attention: nothing but the driver touched these
// files. `homeTrash` is the driver's home Trash.
inline void expectEveryFileOnceAndWhereTheJournalSays(
    const std::vector<std::string>& roots, const std::map<std::string, std::string>& contents,
    const std::string& journal, const std::string& homeTrash) {
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& root : roots) {
    if (!std::filesystem::exists(root)) continue;
    auto it = std::filesystem::recursive_directory_iterator(root);
    for (; it != std::filesystem::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && name == "lost+found") it.disable_recursion_pending();
      if (!it->is_regular_file() || isInATrash(it->path(), homeTrash)) continue;
      EXPECT_EQ(it->hard_link_count(), 1u) << it->path() << " is one of two names of one file";
      EXPECT_FALSE(name.starts_with(".ombrix-tmp-")) << "a staging file is left: " << it->path();
      found[hashOf(it->path().string())].push_back(it->path());
    }
  }
  for (const auto& [path, hash] : contents) {
    EXPECT_EQ(found[hash].size(), 1u)
        << path << " is outside the Trash at: " << ::testing::PrintToString(found[hash]);
  }
  auto hashOfFileFrom = [&](const std::string& place) {
    auto file = contents.find(place);
    return file == contents.end() ? "no file began at " + place : file->second;
  };
  for (const EntryRow& entry : readEntries(journal)) {
    EXPECT_NE(entry.state, "needsAttention") << entry.source << " -> " << entry.destination;
    if (entry.state != "committed") continue;
    if (entry.kind == "apply" && !entry.undone) {
      EXPECT_EQ(hashOf(entry.destination), hashOfFileFrom(entry.source))
          << entry.source << " is recorded at " << entry.destination;
    }
    if (entry.kind == "undo") {
      EXPECT_EQ(hashOf(entry.destination), hashOfFileFrom(entry.destination))
          << entry.destination << " is recorded as back";
    }
  }
}

}  // namespace rozuzed::testing
