#pragma once
// Waiting for a signal that stops the service - Ctrl+C (SIGINT), SIGTERM
// (kill, a service manager, a system shutdown) or SIGHUP (the terminal went
// away) - without taking the process's own handling of them away.
//
// The handler only records the signal and posts a semaphore (both
// async-signal-safe); the serving thread waits on the semaphore. The handlers
// stay in place until the waiter goes, so a second signal while the service
// stops does not cut its final save short. When the waiter goes, the previous
// dispositions come back. Ctrl+C is consumed; a SIGTERM or SIGHUP that was
// caught is raised again on the calling thread, so it ends the process, or
// runs the program's own handler, as it would have without the service. A
// SIGTERM or SIGHUP the process ignores (under nohup, say) is not caught.

#include <signal.h>

#include <array>

namespace zevra::server {

class StopSignalWait {
 public:
  StopSignalWait();
  /// Puts the previous dispositions back, then raises again each SIGTERM
  /// and SIGHUP caught, the first one first.
  ~StopSignalWait();
  StopSignalWait(const StopSignalWait&) = delete;
  StopSignalWait& operator=(const StopSignalWait&) = delete;

  /// Returns the first stop signal caught (one caught before the call
  /// included), or 0 at once when the Ctrl+C handler could not be installed.
  int wait();

 private:
  struct Catch {
    int signal = 0;
    struct sigaction previous {};
    bool installed = false;
  };
  std::array<Catch, 3> catches_;
};

}  // namespace zevra::server
