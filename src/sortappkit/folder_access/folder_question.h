// A question about a folder asked off the calling thread and answered within
// a bound: a folder on a volume that stopped answering (a share whose server
// is gone, a stick whose driver hangs) holds whoever asks it anything until
// it answers, for minutes or for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "sortappkit/outcome.h"

namespace sortappkit {

// Runs `question` on a thread of its own and hands `heard` its outcome (its
// value, or what it threw), or none once `bound` has passed without one,
// whichever comes first. `heard` runs once, on a thread of this function's
// own (inside it, with none, only when no thread can be had). An answer that comes after the bound
// goes to `tooLate`, when given, on the question's thread. A question that never ends keeps its
// thread, and nothing else: no one waits for it.
template <class T>
void askFolder(std::function<T()> question, std::chrono::milliseconds bound,
               std::function<void(std::optional<Outcome<T>>)> heard,
               std::function<void(T&)> tooLate = nullptr) {
  struct Asked {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Outcome<T>> outcome;
    bool told = false;
  };
  auto asked = std::make_shared<Asked>();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  try {
    std::thread([asked, heard, deadline] {
      std::optional<Outcome<T>> outcome;
      {
        std::unique_lock guard(asked->mutex);
        asked->answered.wait_until(guard, deadline, [&] { return asked->outcome.has_value(); });
        asked->told = true;
        outcome = std::move(asked->outcome);
      }
      heard(std::move(outcome));
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to wait on, the folder is not asked.
    heard(std::nullopt);
    return;
  }
  try {
    std::thread([asked, question = std::move(question), tooLate = std::move(tooLate)] {
      std::optional<Outcome<T>> outcome;
      try {
        outcome = Outcome<T>::success(question());
      } catch (...) {
        outcome = Outcome<T>::failure(std::current_exception());
      }
      std::unique_lock guard(asked->mutex);
      if (asked->told) {
        guard.unlock();
        if (tooLate && outcome->succeeded()) tooLate(outcome->value());
        return;
      }
      asked->outcome = std::move(outcome);
      asked->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // The waiting thread hears nothing, at the bound.
  }
}

}  // namespace sortappkit
