// A platform of bookmarks for tests: the live blob format, with access that
// can be refused, folders that can stop answering, and calls that are
// counted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "sortappkit/folder_access/security_scoped_bookmarks.h"

namespace sortappkit::testing {

class FakeBookmarks final : public SecurityScopedBookmarks {
 public:
  std::string bookmarkData(const rozuzed::FileURL& url) const override {
    waitWhileSilent();
    if (refuseBookmarks) throw BookmarkFailure("bookmarks refused");
    return live_->bookmarkData(url);
  }
  Resolved resolve(const std::string& bookmark) const override {
    waitWhileSilent();
    Resolved resolved = live_->resolve(bookmark);
    if (refuseBookmarksAfterResolving) refuseBookmarks = true;
    return resolved;
  }
  std::optional<rozuzed::FileURL> bookmarkedURL(const std::string& bookmark) const override {
    return live_->bookmarkedURL(bookmark);
  }
  bool startAccessing(const rozuzed::FileURL&) override {
    waitWhileSilent();
    ++starts;
    return !refuseAccess;
  }
  void stopAccessing(const rozuzed::FileURL&) override { ++stops; }

  // From now on every question about a folder waits, as one on a volume
  // that stopped answering does, until `answerAgain`.
  void stopAnswering() {
    const std::lock_guard guard(mutex_);
    silent_ = true;
  }
  void answerAgain() {
    {
      const std::lock_guard guard(mutex_);
      silent_ = false;
    }
    answering_.notify_all();
  }

  std::atomic<bool> refuseAccess{false};
  mutable std::atomic<bool> refuseBookmarks{false};
  std::atomic<bool> refuseBookmarksAfterResolving{false};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 private:
  void waitWhileSilent() const {
    std::unique_lock guard(mutex_);
    answering_.wait(guard, [this] { return !silent_; });
  }

  std::shared_ptr<SecurityScopedBookmarks> live_ = SecurityScopedBookmarks::live();
  mutable std::mutex mutex_;
  mutable std::condition_variable answering_;
  bool silent_ = false;
};

}  // namespace sortappkit::testing
