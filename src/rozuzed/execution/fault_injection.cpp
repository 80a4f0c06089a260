/*
 * Kills this process on purpose at a named step of applying, undoing or recovering, as set by
 * environment variables that are read once. Each call of `reach` adds one to a count for its point
 * and to a count of all points. In point mode the kill comes on the `nth` arrival at the named
 * point. With a random seed, the kill instead comes at one overall arrival number, whatever the
 * point. `armDelayedKill` covers steps that are too long to hit with a count: a detached thread
 * sleeps for a while, then signals the process. For three points inside file-system steps, the
 * configuration installs seams in `LiveFileSystem` and `Trash` so that those steps call `reach`
 * themselves.
 */
#include "rozuzed/execution/fault_injection.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "rozuzed/filesystem/live_file_system.h"
#include "rozuzed/filesystem/trash.h"

namespace rozuzed {

namespace {

// This array is indexed by the numeric value of a `FaultPoint`, so its order must follow the
// enum's order; both `toText` and `faultPointFromText` rely on it.
constexpr const char* kPointNames[] = {
    "beforeIntent",
    "afterIntentBeforeOperation",
    "midCopy",
    "midCopyPiece",
    "afterCopyBeforeRename",
    "afterRenameBeforeTrash",
    "midTrashRecord",
    "afterTrashRecordBeforeItem",
    "afterOperationBeforeCommit",
    "beforeUndoIntent",
    "afterUndoIntentBeforeOperation",
    "afterUndoOperationBeforeCommit",
    "beforeFinishRun",
    "afterRecoveryOperationBeforeCommit",
    "afterRecoveryMarkUndoneBeforeCommit",
};

// Used when `ROZUZED_FAULT_DELAY_MS` is absent or is not a valid 64-bit integer.
constexpr int64_t kDefaultDelayMilliseconds = 15;
// The kill thread only sleeps, writes one line and sends a signal, so a small stack is enough.
constexpr std::size_t kKillThreadStackSize = 65536;

// Decimal digits with an optional leading sign and nothing else: gives the
// magnitude and the sign, absent when the magnitude needs more than 64 bits.
std::optional<uint64_t> parseMagnitude(const std::string& text, bool& negative) {
  std::size_t at = 0;
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  // Empty text, or a sign with no digits after it, yields nothing.
  if (at == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // This rejects a value before the multiplication could wrap. For example, in
    // "18446744073709551616" the last digit 6 meets a value of 1844674407370955161, which is
    // greater than (max − 6) / 10 = 1844674407370955160.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int64_t> parseInt64(const std::string& text) {
  bool negative = false;
  auto magnitude = parseMagnitude(text, negative);
  if (!magnitude) return std::nullopt;
  constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (*magnitude > maxPositive) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
  }
  // The negative range reaches one step further than the positive range. A magnitude of exactly
  // `maxPositive + 1` maps straight to the minimum, because negating it as an `int64_t` would
  // overflow.
  if (*magnitude > maxPositive + 1) return std::nullopt;
  if (*magnitude == maxPositive + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> parseUInt64(const std::string& text) {
  bool negative = false;
  auto magnitude = parseMagnitude(text, negative);
  // "-0" is accepted as 0; every other negative value is refused.
  if (!magnitude || (negative && *magnitude != 0)) return std::nullopt;
  return magnitude;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Everything the kill thread needs, handed over whole so that it reads no
// shared state.
struct DelayedKill {
  int64_t delayMilliseconds;
  int32_t signal;
  std::string line;
};

void* runDelayedKill(void* argument) {
  // Takes ownership of the record that the arming thread released, so the record is freed when
  // this thread returns.
  std::unique_ptr<DelayedKill> kill(static_cast<DelayedKill*>(argument));
  double seconds = static_cast<double>(kill->delayMilliseconds) / 1000.0;
  if (seconds > 0) {
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(seconds);
    // For example, 15 ms gives a `tv_sec` of 0 and a `tv_nsec` of about 15,000,000.
    remaining.tv_nsec = static_cast<long>((seconds - static_cast<double>(remaining.tv_sec)) * 1e9);
    // After an interruption by a signal, sleeps again for the remainder that `nanosleep` wrote
    // back.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, kill->line.data(), kill->line.size());
  ::kill(::getpid(), kill->signal);
  return nullptr;
}

}  // namespace

std::string toText(FaultPoint point) {
  return kPointNames[static_cast<std::size_t>(point)];
}

std::optional<FaultPoint> faultPointFromText(const std::string& text) {
  for (auto point : allFaultPoints) {
    if (text == kPointNames[static_cast<std::size_t>(point)]) return point;
  }
  return std::nullopt;
}

FaultInjector::Configuration FaultInjector::Configuration::parse(
    const std::function<std::optional<std::string>(const char* name)>& lookup) {
  Configuration configuration;
  // Only the exact text "TERM" selects `SIGTERM`; any other text, or no variable at all, gives
  // `SIGKILL`.
  if (auto signal = lookup("ROZUZED_FAULT_SIGNAL"); signal && *signal == "TERM") {
    configuration.signal = SIGTERM;
  } else {
    configuration.signal = SIGKILL;
  }
  if (auto seedText = lookup("ROZUZED_FAULT_RANDOM_SEED")) {
    // A seed that does not parse leaves `randomTarget` unset, so random mode stays off.
    if (auto seed = parseUInt64(*seedText))
      configuration.randomTarget = FaultInjector::randomTarget(*seed);
  }
  if (auto pointText = lookup("ROZUZED_FAULT"))
    configuration.point = faultPointFromText(*pointText);
  if (auto nthText = lookup("ROZUZED_FAULT_NTH")) {
    // A count that does not parse falls back to 1.
    configuration.nth = parseInt64(*nthText).value_or(1);
  }
  return configuration;
}

FaultInjector::Configuration FaultInjector::Configuration::fromEnvironment() {
  return parse(environmentValue);
}

std::pair<int64_t, int64_t> FaultInjector::Counter::next(FaultPoint point) {
  std::lock_guard<std::mutex> guard(lock_);
  // The point's count and the total advance together under one lock, so concurrent callers never
  // get the same pair.
  int64_t count = ++counts_[point];
  ++total_;
  return {count, total_};
}

const FaultInjector::Configuration& FaultInjector::configuration() {
  // Built on the first call and never again, so the seams are installed at most once.
  static const Configuration configuration = [] {
    Configuration read = Configuration::fromEnvironment();
    // Points within the file system's own steps are reached through its
    // seams, set only for the one point, so no other mode counts them.
    if (read.point && !read.randomTarget) {
      switch (*read.point) {
        case FaultPoint::midCopyPiece:
          // A timed kill may land before, in or after a copy; a count of
          // pieces lands in it on any machine.
          LiveFileSystem::copyPieceSeam() = [] { reach(FaultPoint::midCopyPiece); };
          break;
        case FaultPoint::midTrashRecord:
          // An unnamed record is named whole or not at all, whenever the
          // kill: only one written under a hidden name can be left behind.
          Trash::unnamedRecordSeam() = [](int) {
            errno = EOPNOTSUPP;
            return -1;
          };
          Trash::hiddenRecordSeam() = [] { reach(FaultPoint::midTrashRecord); };
          break;
        case FaultPoint::afterTrashRecordBeforeItem:
          Trash::beforeMoveSeam() = [](const std::string&) {
            reach(FaultPoint::afterTrashRecordBeforeItem);
          };
          break;
        default:
          break;
      }
    }
    return read;
  }();
  return configuration;
}

bool FaultInjector::isArmed() {
  const auto& configuration = FaultInjector::configuration();
  return configuration.point.has_value() || configuration.randomTarget.has_value();
}

void FaultInjector::reach(FaultPoint point) {
  // When nothing is armed, the counter is never created or touched.
  if (!isArmed()) return;
  static Counter counter;
  auto [count, total] = counter.next(point);
  const auto& configuration = FaultInjector::configuration();
  if (configuration.randomTarget) {
    // Random mode matches the overall arrival number at any point and ignores `point` and `nth`.
    if (total == *configuration.randomTarget) die(point, total);
    return;
  }
  if (configuration.point == point && count == configuration.nth) die(point, count);
}

void FaultInjector::armDelayedKill(FaultPoint point) {
  if (!isArmed()) return;
  const auto& configuration = FaultInjector::configuration();
  // A timer is armed only in point mode, and only for this exact point.
  if (configuration.point != point || configuration.randomTarget) return;

  int64_t delay = kDefaultDelayMilliseconds;
  if (auto text = environmentValue("ROZUZED_FAULT_DELAY_MS")) {
    delay = parseInt64(*text).value_or(kDefaultDelayMilliseconds);
  }
  auto kill = std::make_unique<DelayedKill>(DelayedKill{
      delay, configuration.signal, "ROZUZED_FAULT fired mid-operation at " + toText(point) + "\n"});

  pthread_attr_t attributes;
  // If the attributes cannot be set up, no kill is armed and the step goes on unharmed.
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kKillThreadStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // On success the thread owns the record; on failure `kill` still owns it and frees it, and no
  // signal is sent.
  if (pthread_create(&thread, &attributes, runDelayedKill, kill.get()) == 0) kill.release();
  pthread_attr_destroy(&attributes);
}

void FaultInjector::die(FaultPoint point, int64_t arrival) {
  std::string line =
      "ROZUZED_FAULT fired at " + toText(point) + " arrival " + std::to_string(arrival) + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  ::kill(::getpid(), configuration().signal);
  // The thread never returns into the step, even if the signal is handled or arrives late.
  for (;;) ::pause();
}

int64_t FaultInjector::randomTarget(uint64_t seed) {
  uint64_t z = seed * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
  z ^= z >> 33;
  z *= 0xFF51AFD7ED558CCDULL;
  z ^= z >> 33;
  // Mixes the seed with multiplications and xor-shifts, then maps it onto 1 to 400; the same seed
  // always gives the same target arrival.
  return static_cast<int64_t>(z % 400) + 1;
}

}  // namespace rozuzed
