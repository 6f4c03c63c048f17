#pragma once
// Waiting for Ctrl+C without disturbing the host process's own handling.
//
// The handler only posts a semaphore (async-signal-safe); the serving thread
// waits on it. The previous handler is put back when the waiter goes, so a
// Ctrl+C during the service is consumed and the host's handling resumes.

#include <signal.h>

namespace zevra::server {

class SigintWait {
 public:
  SigintWait();
  ~SigintWait();
  SigintWait(const SigintWait&) = delete;
  SigintWait& operator=(const SigintWait&) = delete;

  /// Returns on Ctrl+C, or at once when the handler could not be installed.
  void wait();

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace zevra::server
