#include "service/metrics/storage_check.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/system_error.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// "2 s", "500 ms": the limit as the health line names it.
std::string LimitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

// What the thread and the object share; it outlives whichever ends first.
struct TStorageCheck::Shared {
  const Probe probe;
  const std::chrono::milliseconds interval;
  const std::chrono::milliseconds limit;

  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;                               // guarded by mutex
  std::optional<Clock::time_point> running_since;  // guarded by mutex
  bool checked = false;                            // a probe has ended; guarded by mutex
  std::string failure;     // the last probe's; empty when it passed; guarded
  Clock::duration last{};  // the last probe's duration; guarded by mutex

  Shared(Probe p, std::chrono::milliseconds i, std::chrono::milliseconds l)
      : probe(std::move(p)), interval(i), limit(l) {}

  void Run() {
    std::unique_lock lock(mutex);
    while (!stop) {
      const Clock::time_point start = Clock::now();
      running_since = start;
      lock.unlock();
      std::string error;
      try {
        probe();
      } catch (const std::system_error& e) {
        error = e.code().category() == std::generic_category() ? SystemErrorText(e.code().value())
                                                               : e.what();
      } catch (const std::exception& e) {
        error = e.what();
      }
      const Clock::duration took = Clock::now() - start;
      // A probe that answered, but too late, fails as well.
      if (error.empty() && took > limit) error = "no answer in " + LimitText(limit);
      lock.lock();
      running_since.reset();
      checked = true;
      failure = std::move(error);
      last = took;
      wake.wait_until(lock, start + interval, [this] { return stop; });
    }
  }
};

TStorageCheck::TStorageCheck(Probe probe, std::chrono::milliseconds interval,
                             std::chrono::milliseconds limit)
    : shared_(std::make_shared<Shared>(std::move(probe), interval, limit)) {
  // The thread owns a share of the state: it may outlive this object.
  std::thread([shared = shared_] { shared->Run(); }).detach();
}

TStorageCheck::~TStorageCheck() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
}

TStorageCheck::Status TStorageCheck::Current() const {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(shared_->mutex);
  Status status;
  const Clock::duration running =
      shared_->running_since ? now - *shared_->running_since : Clock::duration{};
  status.seconds = Seconds(std::max(running, shared_->last));
  status.settled = shared_->checked || running > shared_->limit;
  if (running > shared_->limit) {
    status.verdict = THealthVerdict::Failing("storage: no answer in " + LimitText(shared_->limit));
  } else if (!shared_->checked) {
    status.verdict = THealthVerdict::Failing("storage: not checked yet");
  } else if (!shared_->failure.empty()) {
    status.verdict = THealthVerdict::Failing("storage: " + shared_->failure);
  }
  return status;
}

}  // namespace corvane
