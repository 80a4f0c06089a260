// Quitting beside a file system that stops answering: an exFAT volume
// through FUSE whose daemon is stopped (in a mount namespace of the check
// program's own). Ctrl+Q is pressed while a rescan or a sort waits on the
// volume, with the folder picker open while ~/Videos is a link to the
// volume or Downloads holds it, at a launch whose remembered folder lies on
// it, and in History while an undo waits on it. Measured: the time from Ctrl+Q to the end
// of the process, and from Ctrl+O to the picker on show, three runs each,
// the slowest counted. Passes when the program ends within 1 s of Ctrl+Q
// and the picker is on show within 1 s of Ctrl+O. Needs root and
// /dev/fuse; where they are missing it says why and that nothing was
// measured, and exits with 77.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr double kLimitSeconds = 1.0;
constexpr int kRuns = 3;
constexpr int kUnavailable = 77;

struct Scene {
  const char* mode;
  const char* quitting;
  // Where the picker is opened, for the scenes that open it.
  const char* picking;
};

constexpr Scene kScenes[] = {
    {"quit", "while a rescan waits on it", nullptr},
    {"sort", "while a sort waits on it", nullptr},
    {"link", "in the picker, ~/Videos a link to it", "~/Videos a link to it"},
    {"inside", "in the picker, Downloads holding it", "Downloads holding it"},
    {"launch", "at a launch whose remembered folder lies on it", nullptr},
    {"history", "in History while its undo waits on it", nullptr},
};

// The number after `prefix` in `text`, or -1.
long long numberAfter(const std::string& text, const std::string& prefix) {
  const std::size_t at = text.rfind(prefix);
  long long number = -1;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at + prefix.size(), "%lld", &number) != 1) {
    return -1;
  }
  return number;
}

}  // namespace

int main() {
  const std::string check =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "stalled_volume_check")
          .string();
  bool pass = true;
  for (const Scene& scene : kScenes) {
    long long slowestQuit = 0;
    long long slowestShown = 0;
    for (int run = 0; run < kRuns; ++run) {
      FILE* output = ::popen(("'" + check + "' " + scene.mode + " 2>/dev/null").c_str(), "r");
      if (output == nullptr) {
        std::printf("the check program could not be started: FAIL\n");
        return 1;
      }
      std::string text;
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, output) != nullptr) text += buffer;
      const int status = ::pclose(output);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (code == kUnavailable) {
        std::printf("quitting beside a volume that does not answer: not measured, %s\n",
                    text.substr(0, text.find('\n')).c_str());
        return kUnavailable;
      }
      const long long quit = numberAfter(text, "ended ");
      const long long shown = scene.picking != nullptr ? numberAfter(text, "shown ") : 0;
      if (code != 0 || quit < 0 || shown < 0) {
        std::printf("%s: the program did not do its part (%s): FAIL\n", scene.mode, text.c_str());
        return 1;
      }
      slowestQuit = std::max(slowestQuit, quit);
      slowestShown = std::max(slowestShown, shown);
    }
    const bool quitMet = slowestQuit / 1000.0 <= kLimitSeconds;
    std::printf(
        "Ctrl+Q to the end of the program %s, beside a volume that does not answer: %.3f s, "
        "slowest of %d (target <= %.0f s): %s\n",
        scene.quitting, slowestQuit / 1000.0, kRuns, kLimitSeconds, quitMet ? "PASS" : "FAIL");
    pass = pass && quitMet;
    if (scene.picking != nullptr) {
      const bool shownMet = slowestShown / 1000.0 <= kLimitSeconds;
      std::printf(
          "Ctrl+O to the picker on show beside a volume that does not answer, %s: %.3f s, "
          "slowest of %d (target <= %.0f s): %s\n",
          scene.picking, slowestShown / 1000.0, kRuns, kLimitSeconds, shownMet ? "PASS" : "FAIL");
      pass = pass && shownMet;
    }
  }
  return pass ? 0 : 1;
}
