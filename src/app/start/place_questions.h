// Questions to the file system asked for the window, off its thread and
// each within a bound: a place on a volume that stopped answering (a share
// whose server is gone, a stick whose driver hangs), or a link that leads
// there, holds whoever asks it until it answers, for minutes or for good.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ombrix {

// What a place answered when asked what it is.
struct PlaceAnswer {
  enum class Kind { folder, nothing, brokenLink, notFolder, closed, silent };
  Kind kind = Kind::silent;
  // A folder's path with every link on the way resolved.
  std::string real;

  bool operator==(const PlaceAnswer&) const = default;
};

// Asks on a few threads of its own and tells the answers on the thread it
// lives on, from its event loop. A question that has not answered within
// its bound is told as silent, and the thread waiting on it is left to end
// whenever the volume answers, another taking its place, so a silent place
// never holds up the questions after it. Not thread-safe: used from the
// thread it lives on. Destroying it, or forget(), drops the answers still to
// come without waiting for them.
class PlaceQuestions : public QObject {
  Q_OBJECT

 public:
  using Question = std::uint64_t;

  explicit PlaceQuestions(QObject* parent = nullptr);
  ~PlaceQuestions() override;

  // Asks what `path` is; `then` is told once, its answer or silent.
  Question ask(const std::string& path, std::chrono::milliseconds bound,
               std::function<void(PlaceAnswer)> then);

  // Lists the folders in the folder `path` (links followed, names that
  // begin with a dot left out), telling `found` the names of some of them
  // each time, as they are answered: a link whose place does not answer
  // within `linkBound` is left out, without holding up the others. `ended`
  // is told once, when the folder has been read to its end (folder), or why
  // it could not be: silent when reading it stopped for longer than
  // `bound`. Links still being asked may add folders after that.
  Question list(const std::string& path, std::chrono::milliseconds bound,
                std::chrono::milliseconds linkBound,
                std::function<void(std::vector<std::string>)> found,
                std::function<void(PlaceAnswer::Kind)> ended);

  // Drops what is still to come of `question`, and of a listing's links;
  // none for 0, which is never a question.
  void forget(Question question);
  // Whether no answer is still to come.
  bool idle() const { return waiting_.empty(); }

  // What `path` is, asked on the calling thread, for as long as it takes.
  static PlaceAnswer askNow(const std::string& path);

  // At most this many threads wait on places that answer.
  static constexpr int kThreads = 4;

 private:
  // What a question tells as it goes.
  struct Report {
    // An answer to ask(); a listing's end, as its kind.
    PlaceAnswer answer;
    // A listing's folders, and its entries that must be asked what they are.
    std::vector<std::string> folders;
    std::vector<std::string> links;
    bool last = true;
  };
  using Teller = std::function<void(Report)>;
  struct Shared;
  struct Waiting {
    std::chrono::milliseconds bound;
    std::function<void(PlaceAnswer)> answered;
    std::function<void(std::vector<std::string>)> found;
    std::function<void(PlaceAnswer::Kind)> ended;
    // The listing a link's question was asked for.
    Question listing = 0;
    std::string folder;
    std::chrono::milliseconds linkBound{0};
  };

  Question enqueue(Waiting waiting, std::function<void(const Teller&)> work);
  void startThreads();
  void take();
  void tell(Question question, Report report);

  static void work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::unordered_map<Question, Waiting> waiting_;
  QTimer poll_;
};

}  // namespace ombrix
