// What tells a mounted volume apart from another mounted at the same place,
// in a form that stays the same when that volume is mounted again.
#pragma once

#include <string>

#include "rozuzed/filesystem/mount_table.h"

namespace rozuzed {

// The identity of the volume `mount` shows: its file system's UUID together
// with the folder of it the mount shows (btrfs subvolumes, and bind mounts
// of a folder, share a UUID), where the system names one: udev's link in
// `byUUID` that leads to the mount's source device, else what libblkid
// reads off that device. Where there is none to be had (tmpfs, overlay, a
// network share, a FUSE file system without a device), the file system's
// type, the mount's source and that folder. Never the device number or the
// mount id: a mount is handed new ones each time. Empty for a mount of no
// type, as when the mount table could not be read.
//
// Reads the source device, so it may wait as long as that device takes to
// answer. Safe from any thread.
std::string volumeIdentity(const MountTable::Mount& mount,
                           const std::string& byUUID = "/dev/disk/by-uuid");

}  // namespace rozuzed
