// The asynchronous worker: queued units run one at a time, in order, on one worker thread. The thread
// is started by the first unit and then waits for the next one, so handing it a unit costs at most one
// wake-up rather than a new thread, and none when the unit follows the last one closely.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "ui/window.h"

namespace Kestrilon::Model {
namespace {

struct AsyncWorker {
  std::mutex lock;  // guards the members; never held while a unit runs
  std::condition_variable wake;
  bool threadRunning = false;
  std::deque<std::unique_ptr<IThreadParameter>> queue;
  std::atomic<size_t> queued{0};  // the queue's length, read without the lock while the thread stays awake
};

// How long the thread stays awake after a unit before it sleeps: a page that runs its commands one after
// another (a check row by row) asks for the next within a round trip through the page, and waking a
// sleeping thread costs more than that wait.
constexpr std::chrono::microseconds kStayAwake{400};

// Lives as long as the process: its thread may still wait on it while static objects are destroyed.
AsyncWorker& Worker() {
  static AsyncWorker& worker = *new AsyncWorker;
  return worker;
}

// Whoever runs a unit calls Run and then Destroy.
void RunAndDestroy(std::unique_ptr<IThreadParameter> unit) {
  unit->Run();
  unit.release()->Destroy();
}

[[noreturn]] void WorkerThread() {
  AsyncWorker& worker = Worker();
  while (true) {
    std::unique_ptr<IThreadParameter> unit;
    {
      const auto end = std::chrono::steady_clock::now() + kStayAwake;
      while (worker.queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      std::unique_lock hold(worker.lock);
      worker.wake.wait(hold, [&] { return !worker.queue.empty(); });
      worker.queued.fetch_sub(1, std::memory_order_relaxed);
      unit = std::move(worker.queue.front());
      worker.queue.pop_front();
    }
    RunAndDestroy(std::move(unit));
  }
}

}  // namespace

void PostAsyncWork(std::unique_ptr<IThreadParameter> unit) {
  if (!unit) return;
  if (!unit->Queued()) {
    IThreadParameter* own = unit.release();
    try {
      std::thread([own] { RunAndDestroy(std::unique_ptr<IThreadParameter>(own)); }).detach();
    } catch (const std::system_error&) {
      own->Destroy();  // never run: nothing else would free it
    }
    return;
  }
  AsyncWorker& worker = Worker();
  {
    std::lock_guard hold(worker.lock);
    worker.queue.push_back(std::move(unit));
    worker.queued.fetch_add(1, std::memory_order_release);
    if (!worker.threadRunning) {
      try {
        std::thread(WorkerThread).detach();
        worker.threadRunning = true;
      } catch (const std::system_error&) {
        // The unit stays queued and runs when a later call starts the worker.
      }
    }
  }
  worker.wake.notify_one();
}

}  // namespace Kestrilon::Model
