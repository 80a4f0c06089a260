#include "rozuzed/filesystem/volume_identity.h"

#include <blkid.h>
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

namespace rozuzed {
namespace {

std::optional<std::string> uuidFromUdev(dev_t device, const std::string& byUUID) {
  std::unique_ptr<DIR, int (*)(DIR*)> links(::opendir(byUUID.c_str()), ::closedir);
  if (!links) return std::nullopt;
  while (const dirent* entry = ::readdir(links.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat target {};
    if (::stat((byUUID + "/" + name).c_str(), &target) == 0 && S_ISBLK(target.st_mode) &&
        target.st_rdev == device) {
      return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> uuidFromBlkid(const std::string& device) {
  std::unique_ptr<blkid_struct_probe, void (*)(blkid_probe)> probe(
      ::blkid_new_probe_from_filename(device.c_str()), ::blkid_free_probe);
  if (!probe) return std::nullopt;
  ::blkid_probe_enable_superblocks(probe.get(), 1);
  ::blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
  const char* uuid = nullptr;
  if (::blkid_do_safeprobe(probe.get()) != 0 ||
      ::blkid_probe_lookup_value(probe.get(), "UUID", &uuid, nullptr) != 0 || !uuid || !*uuid) {
    return std::nullopt;
  }
  return std::string(uuid);
}

// The UUID of the file system on the mount's source, when that is a block
// device. Only a source under /dev is looked at: any other path would be
// asked of whatever volume holds it, which may be one that hangs.
std::optional<std::string> uuidOf(const MountTable::Mount& mount, const std::string& byUUID) {
  struct stat source {};
  if (!mount.source.starts_with("/dev/") || ::stat(mount.source.c_str(), &source) != 0 ||
      !S_ISBLK(source.st_mode)) {
    return std::nullopt;
  }
  if (auto uuid = uuidFromUdev(source.st_rdev, byUUID)) return uuid;
  return uuidFromBlkid(mount.source);
}

}  // namespace

std::string volumeIdentity(const MountTable::Mount& mount, const std::string& byUUID) {
  if (mount.type.empty()) return {};
  if (auto uuid = uuidOf(mount, byUUID)) return "uuid:" + *uuid + " root:" + mount.root;
  return "type:" + mount.type + " source:" + mount.source + " root:" + mount.root;
}

}  // namespace rozuzed
