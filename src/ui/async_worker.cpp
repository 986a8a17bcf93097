// The asynchronous worker: queued units run one at a time, in order, on one worker thread. The thread
// is started by the first unit and then waits for the next one, so handing it a unit costs one wake-up
// rather than a new thread.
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
};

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
      std::unique_lock hold(worker.lock);
      worker.wake.wait(hold, [&] { return !worker.queue.empty(); });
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
