/*
 * Builds an identity for the running process from its process id, the kernel's boot id and its
 * start time read from /proc, and judges a recorded owner's liveness against it. The start time is
 * parsed from /proc/<pid>/stat as clock ticks and divided by the tick rate into seconds.
 */
#include "rozuzed/journal/process_identity.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "rozuzed/support/dates.h"

namespace rozuzed {
namespace {

// Gives the file's bytes whole, or nothing when the file cannot be opened or a read fails
// outright.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

ProcessIdentity currentProcessIdentity() {
  ProcessIdentity identity;
  identity.processID = static_cast<int32_t>(getpid());
  identity.bootSessionID = bootSessionUUID();
  identity.processStartedAt = processStartTime(identity.processID).value_or(currentDate());
  return identity;
}

std::string bootSessionUUID() {
  auto text = readWholeFile("/proc/sys/kernel/random/boot_id");
  if (!text) return "";
  // Strips one trailing newline, so the id compares equal across reads; an unreadable file has
  // already given an empty string.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return *text;
}

std::optional<uint64_t> startTicksFromStat(std::string_view statText) {
  // Uses the last ')' because the command name inside the parentheses may itself hold ')' or
  // spaces, which would shift every later field.
  auto close = statText.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After ")" come the fields from the third (state) on; the start time is
  // the 22nd, so the 20th token here.
  std::istringstream fields{std::string(statText.substr(close + 1))};
  std::string token;
  for (int field = 3; field <= 22; ++field) {
    if (!(fields >> token)) return std::nullopt;
    // A process in state Z or X yields no start time.
    if (field == 3 && (token == "Z" || token == "X")) return std::nullopt;
  }
  if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long ticks = std::strtoull(token.c_str(), &end, 10);
  // strtoull sets errno on overflow, so a count too large for the type yields nothing.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return static_cast<uint64_t>(ticks);
}

std::optional<double> processStartTime(int32_t processID) {
  auto text = readWholeFile("/proc/" + std::to_string(processID) + "/stat");
  if (!text || text->empty()) return std::nullopt;
  auto ticks = startTicksFromStat(*text);
  long perSecond = sysconf(_SC_CLK_TCK);
  if (!ticks || perSecond <= 0) return std::nullopt;
  // Converts ticks into seconds, for example 12345 ticks at 100 per second gives 123.45.
  return static_cast<double>(*ticks) / static_cast<double>(perSecond);
}

ProcessIdentity::Liveness livenessOf(const ProcessIdentity& owner) {
  // Hands liveness the current identity and processStartTime, so it can read the start time of the
  // owner's process id.
  return owner.liveness(currentProcessIdentity(), processStartTime);
}

}  // namespace rozuzed
