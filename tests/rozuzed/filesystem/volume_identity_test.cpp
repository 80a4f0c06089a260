#include "rozuzed/filesystem/volume_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace rozuzed {
namespace {

// A volume is told apart from another at the same place by what stays the
// same when it is mounted again, never by the numbers a mount is handed.
TEST(VolumeIdentityTest, WithoutAUUIDTheTypeTheSourceAndTheFolderShownTellVolumesApart) {
  const MountTable::Mount mount{.id = 40,
                                .mountPoint = "/mnt/a",
                                .device = "0:40",
                                .root = "/",
                                .type = "tmpfs",
                                .source = "scratch"};
  const std::string identity = volumeIdentity(mount);
  EXPECT_FALSE(identity.empty());
  auto changed = [&](auto change) {
    MountTable::Mount other = mount;
    change(other);
    return volumeIdentity(other);
  };
  EXPECT_EQ(changed([](auto& other) {
              other.id = 41;
              other.device = "0:41";
            }),
            identity)
      << "mounted again";
  EXPECT_NE(changed([](auto& other) { other.root = "/sub"; }), identity);
  EXPECT_NE(changed([](auto& other) { other.source = "other"; }), identity);
  EXPECT_NE(changed([](auto& other) { other.type = "ramfs"; }), identity);
  EXPECT_EQ(volumeIdentity(MountTable::Mount{}), "") << "the table unread";
}

}  // namespace
}  // namespace rozuzed
