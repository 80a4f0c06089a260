/*
 * Answers which mount holds a resolved path by reading /proc/self/mountinfo through one descriptor
 * that stays open for the process's life. Each query takes the mutex, then calls refreshIfChanged,
 * which polls the descriptor and calls reload only on a first use or a flagged change. reload
 * rereads the whole text and replaces mountPoints_, mountPointByID_ and mounts_ together, then
 * counts the reading. realLocation and isAtOrBelow prepare and compare the paths those queries
 * take.
 */
#include "rozuzed/filesystem/mount_table.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace rozuzed {
namespace {

// The kernel writes awkward bytes as a backslash and three octal digits, so "/mnt/my\040disk"
// becomes "/mnt/my disk". A backslash without three octal digits after it inside the field is
// copied as it is.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool readAll(int fd, std::string& text) {
  text.clear();
  // The descriptor is reused across readings, so each reading starts again from offset 0; without
  // the seek a second reading would meet end of file at once.
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) return true;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace

MountTable& MountTable::shared() {
  // Never destroyed: the volume probe's threads, which may still be at work
  // as the process exits, read it.
  static MountTable* table = new MountTable();
  return *table;
}

MountTable::MountTable() {
  fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

MountTable::~MountTable() {
  if (fd_ >= 0) ::close(fd_);
}

// Fields are split on runs of spaces. A line whose fifth field is not absolute, including a blank
// or short line, is skipped. For "36 35 98:0 /mnt1 /mnt2 rw master:1 - ext3 /dev/root rw" this
// gives id 36, device "98:0", root "/mnt1", mount point "/mnt2", type "ext3" and source
// "/dev/root".
std::vector<MountTable::Mount> MountTable::parseMounts(std::string_view mountinfo) {
  std::vector<Mount> mounts;
  while (!mountinfo.empty()) {
    std::size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::size_t start = 0;
    std::string_view fields[5];
    for (auto& field : fields) {
      while (start < line.size() && line[start] == ' ') ++start;
      std::size_t stop = line.find(' ', start);
      if (stop == std::string_view::npos) stop = line.size();
      field = line.substr(start, stop - start);
      start = stop;
    }
    if (fields[4].empty() || fields[4].front() != '/') continue;
    Mount mount;
    for (char c : fields[0]) {
      if (c < '0' || c > '9') break;
      mount.id = mount.id * 10 + static_cast<uint64_t>(c - '0');
    }
    mount.mountPoint = unescaped(fields[4]);
    mount.device = std::string(fields[2]);
    mount.root = unescaped(fields[3]);
    // The type and the source follow the separator that ends the optional
    // fields.
    const std::size_t separator = line.find(" - ", start);
    if (separator != std::string_view::npos) {
      std::string_view rest = line.substr(separator + 3);
      const std::size_t space = rest.find(' ');
      mount.type = std::string(rest.substr(0, space));
      if (space != std::string_view::npos) {
        rest = rest.substr(space + 1);
        mount.source = unescaped(rest.substr(0, rest.find(' ')));
      }
    }
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::vector<std::string> MountTable::parse(std::string_view mountinfo) {
  std::vector<std::string> mountPoints;
  for (Mount& mount : parseMounts(mountinfo)) mountPoints.push_back(std::move(mount.mountPoint));
  return mountPoints;
}

// A mount point no longer than the best so far is skipped, so of equal texts the first is kept.
// The '/' check keeps "/mnt/a" from holding "/mnt/ab".
std::string MountTable::longestPrefix(const std::vector<std::string>& mountPoints,
                                      const std::string& path) {
  std::string best = "/";
  for (const std::string& mountPoint : mountPoints) {
    if (mountPoint.size() <= best.size()) continue;
    bool holds = path == mountPoint || (path.size() > mountPoint.size() &&
                                        path.compare(0, mountPoint.size(), mountPoint) == 0 &&
                                        path[mountPoint.size()] == '/');
    if (holds) best = mountPoint;
  }
  return best;
}

void MountTable::refreshIfChanged(bool atOnce) {
  if (fd_ < 0) return;
  auto now = std::chrono::steady_clock::now();
  // When a change is not flagged, a reading is never made more often than once per pollInterval
  // unless atOnce asks for it.
  if (loaded_ && !atOnce && now - lastPolled_ < pollInterval) return;
  lastPolled_ = now;
  // The kernel flags a mount table file with POLLPRI once the mounts changed
  // after it was last polled, so the table is read again only then.
  pollfd request{fd_, POLLPRI, 0};
  // POLLERR counts as a change too, so a descriptor in an error state leads to a fresh reading
  // rather than a stale table.
  bool changed = ::poll(&request, 1, 0) > 0 && (request.revents & (POLLPRI | POLLERR)) != 0;
  if (loaded_ && !changed) return;
  reload();
}

void MountTable::reload() {
  std::string text;
  if (fd_ < 0 || !readAll(fd_, text)) return;
  mountPoints_.clear();
  mountPointByID_.clear();
  mounts_ = parseMounts(text);
  for (const Mount& mount : mounts_) {
    mountPoints_.push_back(mount.mountPoint);
    mountPointByID_[mount.id] = mount.mountPoint;
  }
  loaded_ = true;
  ++readings_;
}

std::optional<std::string> MountTable::mountPointOfMount(uint64_t mountID) {
  std::lock_guard<std::mutex> lock(mutex_);
  refreshIfChanged();
  auto found = mountPointByID_.find(mountID);
  // An id not yet known may belong to a mount made within the poll interval, so the table is read
  // once more before the id is called absent.
  if (found == mountPointByID_.end()) {
    reload();
    found = mountPointByID_.find(mountID);
    if (found == mountPointByID_.end()) return std::nullopt;
  }
  return found->second;
}

std::optional<std::string> realLocation(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a name such as "." or ".." has no name of its own to keep, so it is resolved
  // whole. Otherwise only the parent is resolved: with /a a link to /real/a, "/a/x" gives
  // "/real/a/x".
  if (name.empty() || name == "." || name == "..") {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
  }
  std::string parent = slash == 0 ? "/" : slash == std::string::npos ? "." : path.substr(0, slash);
  char* resolved = ::realpath(parent.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  if (result != "/") result += "/";
  return result + name;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  // The folder "/" holds every path, so the check on the next character is skipped for it.
  if (path == folder || folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

std::string MountTable::mountPoint(const std::string& realPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  refreshIfChanged();
  return longestPrefix(mountPoints_, realPath);
}

MountTable::Holding MountTable::mountHolding(const std::string& realPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  refreshIfChanged(true);
  const std::string mountPoint = longestPrefix(mountPoints_, realPath);
  Holding holding{.mount = {.id = 0, .mountPoint = "/"}, .reading = readings_};
  // The table is read from its end because the last of the mounts stacked at one point is the one
  // seen there. When none matches, the default holding with id 0 at "/" is returned.
  for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
    if (mount->mountPoint != mountPoint) continue;
    holding.mount = *mount;
    break;
  }
  return holding;
}

std::vector<std::string> MountTable::mountedIn(const std::string& realFolder) {
  std::lock_guard<std::mutex> lock(mutex_);
  refreshIfChanged();
  std::vector<std::string> names;
  for (const std::string& mount : mountPoints_) {
    const std::size_t slash = mount.rfind('/');
    // A mount point that ends in "/", such as "/" itself, has no name within a parent folder and
    // is skipped. "/media/usb" gives the name "usb" when realFolder is "/media".
    if (slash == std::string::npos || slash + 1 == mount.size()) continue;
    const std::string_view parent =
        slash == 0 ? std::string_view("/") : std::string_view(mount).substr(0, slash);
    if (parent == realFolder) names.push_back(mount.substr(slash + 1));
  }
  return names;
}

}  // namespace rozuzed
