#include "sortappkit/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "sortappkit/observable.h"

namespace sortappkit {
namespace {

TEST(SerialQueueTest, GoesOnAfterAFailingTaskAndFinishesWhenATaskDestroysIt) {
  auto queue = std::make_shared<SerialQueue>();
  std::promise<void> release;
  std::promise<bool> last;
  std::vector<int> order;
  queue->async([&] { release.get_future().wait(); });
  queue->async([&] {
    order.push_back(1);
    throw std::runtime_error("a failing task");
  });
  queue->async([q = queue]() mutable { q.reset(); });
  queue->async([&, q = std::weak_ptr<SerialQueue>(queue)] {
    order.push_back(2);
    last.set_value(q.expired());
  });
  queue.reset();
  release.set_value();
  EXPECT_TRUE(last.get_future().get()) << "the queue was gone, and its last task still ran";
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Quitting waits for the queue only so long: a task that does not end in
// time (one waiting on a file system that stopped answering) is not waited
// for, and one that ends, with those behind it, is.
// A task under way keeps the queue busy, whether or not others wait behind
// it; idle is once the last of them has run.
TEST(SerialQueueTest, WaitsUntilIdleOnlyUntilTheDeadline) {
  using Clock = std::chrono::steady_clock;
  for (const bool taskBehind : {false, true}) {
    SCOPED_TRACE(taskBehind ? "a task waiting behind it" : "none behind it");
    SerialQueue queue;
    EXPECT_TRUE(queue.waitUntilIdle(Clock::now())) << "nothing to wait for";
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> behind = false;
    queue.async([&started, released] {
      started.set_value();
      released.wait();
    });
    if (taskBehind) queue.async([&behind] { behind = true; });
    started.get_future().wait();
    EXPECT_FALSE(queue.waitUntilIdle(Clock::now() + std::chrono::milliseconds(50)));
    release.set_value();
    EXPECT_TRUE(queue.waitUntilIdle(Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(behind.load(), taskBehind) << "idle only once the tasks behind it have run too";
  }
}

TEST(ObservableTest, AnnouncesOnlyChangesUnlessAskedToAnnounceEveryAssignment) {
  Observable<int> value(1);
  std::vector<int> seen;
  const int64_t token = value.observe([&](int v) { seen.push_back(v); });
  value.set(1);
  value.set(2);
  value.modify([](int& v) { v = 2; });
  value.modify([](int& v) { v = 3; });
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  value.unobserve(token);
  value.set(4);
  EXPECT_EQ(seen.size(), 2u);

  auto shared = std::make_shared<int>(0);
  Observable<std::shared_ptr<int>> every(shared, true);
  int announcements = 0;
  every.observe([&](const auto&) { ++announcements; });
  every.set(shared);
  every.set(shared);
  EXPECT_EQ(announcements, 2);
}

TEST(ObservableTest, AChangeThatSaysWhetherItChangedIsMadeInPlace) {
  Observable<std::vector<int>> list(std::vector<int>{1, 2});
  int announced = 0;
  list.observe([&](const auto&) { ++announced; });
  const int* storage = list.get().data();
  list.modify([](std::vector<int>& v) {
    v[0] = 7;
    return true;
  });
  list.modify([](std::vector<int>&) { return false; });
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(list.get(), (std::vector<int>{7, 2}));
  EXPECT_EQ(list.get().data(), storage) << "changed where it lies, not on a copy";
}

}  // namespace
}  // namespace sortappkit
