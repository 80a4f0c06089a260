#include "rozuzed/filesystem/volume_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "rozuzed/filesystem/mount_table.h"
#include "rozuzed/testing/temporary_folder.h"

namespace rozuzed {
namespace {

// Each spelling names the volume the kernel would reach: links followed
// wherever they lie in the path, ".." taken after them, and what is
// missing of the path judged by its nearest existing folder. /proc stands
// for another volume.
TEST(VolumeProbeTest, APathIsJudgedByTheVolumeItResolvesTo) {
  testing::TemporaryFolder folder;
  char* real = ::realpath(folder.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string here = MountTable::shared().mountPoint(real);
  std::free(real);
  ASSERT_NE(here, "/proc");
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
  testing::writeFile(folder / "file", "");
  for (const auto& [link, target] : {
           std::pair{"proc", "/proc"},
           std::pair{"sub/up", "../sub/../proc"},
           std::pair{"gone", "/proc/self/../missing"},
           std::pair{"loop", "loop"},
       }) {
    ASSERT_EQ(::symlink(target, (folder / link).c_str()), 0) << link;
  }
  struct Case {
    std::string spelling;
    std::string top;
  };
  for (const Case& c : {
           Case{folder / "proc/self/status", "/proc"},
           Case{folder / "sub/up/self", "/proc"},
           Case{folder / "gone/deeper", "/proc"},
           Case{folder / "missing/deeper", here},
           Case{folder / "loop/deeper", here},
           Case{folder / "file/deeper", here},
           Case{folder / "proc/..", MountTable::shared().mountPoint("/")},
       }) {
    const std::optional<VolumeHere> volume = VolumeProbe::shared().volumeOf(c.spelling);
    ASSERT_TRUE(volume.has_value()) << c.spelling;
    EXPECT_EQ(volume->top, c.top) << c.spelling;
  }
}

}  // namespace
}  // namespace rozuzed
