#pragma once
// The periodic save of every session.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "session/store.hpp"

namespace zevra::server {

/// Saves every session after each period, the period counted from the end of
/// the previous save, until stopped. Stopping waits for a save in progress.
class PeriodicSaver {
 public:
  PeriodicSaver(SessionStore store, std::chrono::milliseconds period);
  ~PeriodicSaver() { stop(); }
  PeriodicSaver(const PeriodicSaver&) = delete;
  PeriodicSaver& operator=(const PeriodicSaver&) = delete;

  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zevra::server
