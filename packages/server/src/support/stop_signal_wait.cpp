#include "support/stop_signal_wait.hpp"

#include <semaphore.h>

#include <atomic>
#include <cerrno>

namespace zevra::server {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

sem_t g_stop;
// The first stop signal, and one bit per stop signal caught (by its place in
// kStopSignals). Lock-free, so the handler may touch them.
std::atomic<int> g_first{0};
std::atomic<unsigned> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

unsigned bit_of(int signal) {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i)
    if (kStopSignals[i] == signal) return 1u << i;
  return 0;
}

extern "C" void on_stop_signal(int signal) {
  int saved = errno;
  int none = 0;
  g_first.compare_exchange_strong(none, signal);
  g_caught.fetch_or(bit_of(signal));
  ::sem_post(&g_stop);
  errno = saved;
}

}  // namespace

StopSignalWait::StopSignalWait() {
  ::sem_init(&g_stop, 0, 0);
  g_first.store(0);
  g_caught.store(0);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = 0;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    Catch& c = catches_[i];
    c.signal = kStopSignals[i];
    if (c.signal != SIGINT) {
      // A signal the process ignores would not have ended it: leave it so.
      struct sigaction current {};
      if (::sigaction(c.signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    }
    c.installed = ::sigaction(c.signal, &sa, &c.previous) == 0;
  }
}

StopSignalWait::~StopSignalWait() {
  for (const Catch& c : catches_)
    if (c.installed) ::sigaction(c.signal, &c.previous, nullptr);
  // Every handler is back before any signal is raised again: the first one
  // raised may end the process.
  const int first = g_first.load();
  const unsigned caught = g_caught.load();
  if (first != SIGINT && (caught & bit_of(first)) != 0) ::raise(first);
  for (int s : kStopSignals)
    if (s != SIGINT && s != first && (caught & bit_of(s)) != 0) ::raise(s);
  ::sem_destroy(&g_stop);
}

int StopSignalWait::wait() {
  if (!catches_[0].installed) return 0;
  while (::sem_wait(&g_stop) != 0 && errno == EINTR) {
  }
  return g_first.load();
}

}  // namespace zevra::server
