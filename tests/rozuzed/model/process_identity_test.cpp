#include "rozuzed/model/process_identity.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "rozuzed/testing/equality_table.h"

namespace rozuzed {
namespace {

using Liveness = ProcessIdentity::Liveness;

TEST(ProcessIdentityTest, LivenessDecisionTable) {
  const ProcessIdentity caller{"boot-A", 100, 50.0};
  // The process table of the test: pid → start time.
  const std::map<int32_t, double> table{{100, 50.0}, {200, 70.0}, {400, 0.0}};
  auto startTimeOf = [&](int32_t pid) -> std::optional<double> {
    auto found = table.find(pid);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
  struct Case {
    ProcessIdentity recorded;
    Liveness expected;
  };
  const Case cases[] = {
      {{"boot-A", 100, 50.0}, Liveness::thisProcess},
      {{"boot-A", 100, 50.0009}, Liveness::thisProcess},
      // An earlier process that had this identifier.
      {{"boot-A", 100, 50.002}, Liveness::dead},
      {{"boot-A", 100, 49.0}, Liveness::dead},
      {{"boot-A", 200, 70.0}, Liveness::anotherProcessAlive},
      {{"boot-A", 200, 69.9995}, Liveness::anotherProcessAlive},
      {{"boot-A", 200, 70.002}, Liveness::dead},
      // A difference of exactly the tolerance is no match.
      {{"boot-A", 400, 0.001}, Liveness::dead},
      {{"boot-A", 400, 0.0009}, Liveness::anotherProcessAlive},
      {{"boot-A", 300, 70.0}, Liveness::dead},
      {{"boot-A", 200, std::nan("")}, Liveness::dead},
      {{"boot-B", 100, 50.0}, Liveness::differentBootSession},
      {{"", 200, 70.0}, Liveness::differentBootSession},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.recorded.liveness(caller, startTimeOf), c.expected)
        << c.recorded.bootSessionID << " " << c.recorded.processID << " "
        << c.recorded.processStartedAt;
  }

  // An unreadable boot id is "" on both sides: the same session, and the
  // decision goes on to the process.
  const ProcessIdentity blindCaller{"", 100, 50.0};
  EXPECT_EQ((ProcessIdentity{"", 200, 70.0}.liveness(blindCaller, startTimeOf)),
            Liveness::anotherProcessAlive);
  // When this process's own start time could not be read, the caller's is
  // the present time: a record made earlier by this very process no longer
  // matches it, and an unreadable table makes it dead.
  const ProcessIdentity clockCaller{"boot-A", 100, 1.7e9};
  EXPECT_EQ((ProcessIdentity{"boot-A", 100, 1.7e9 - 5}.liveness(
                clockCaller, [](int32_t) { return std::optional<double>(); })),
            Liveness::dead);
}

TEST(ProcessIdentityTest, EqualityAndHashAreExactWhereLivenessIsTolerant) {
  const ProcessIdentity base{"boot", 7, 10.0};
  const ProcessIdentity close{"boot", 7, 10.0005};
  EXPECT_EQ(base.liveness(close, [](int32_t) { return std::optional<double>(); }),
            Liveness::thisProcess);
  testing::expectDistinctValuesAndHashes<ProcessIdentity>({
      {"base", base},
      {"boot", {"boot2", 7, 10.0}},
      {"process", {"boot", 8, 10.0}},
      {"start time within the tolerance", close},
  });
  testing::expectEqualWithEqualHashes(ProcessIdentity{"boot", 7, 0.0},
                                      ProcessIdentity{"boot", 7, -0.0});
}

TEST(ProcessIdentityTest, OnlyAnOwnerThatIsGoneIsFinishedForever) {
  EXPECT_FALSE(ProcessIdentity::isFinishedForever(Liveness::thisProcess));
  EXPECT_FALSE(ProcessIdentity::isFinishedForever(Liveness::anotherProcessAlive));
  EXPECT_TRUE(ProcessIdentity::isFinishedForever(Liveness::dead));
  EXPECT_TRUE(ProcessIdentity::isFinishedForever(Liveness::differentBootSession));
}

}  // namespace
}  // namespace rozuzed
