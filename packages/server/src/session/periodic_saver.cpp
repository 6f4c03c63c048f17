/*
 * Runs save_sessions on its own thread after each period until stop() sets stop_ under the mutex
 * and wakes it.
 */
#include "session/periodic_saver.hpp"

#include "session/session_files.hpp"

namespace zevra::server {

PeriodicSaver::PeriodicSaver(SessionStore store, std::chrono::milliseconds period)
    : thread_([this, store = std::move(store), period] {
        std::unique_lock lock(mutex_);
        // wait_for returns true only once stop_ is set; a plain timeout starts a save.
        while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
          lock.unlock();
          save_sessions(store);
          lock.lock();
        }
      }) {}

void PeriodicSaver::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zevra::server
