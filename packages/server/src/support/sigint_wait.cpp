/*
 * Lets a thread block until SIGINT arrives: the handler posts a process-wide semaphore and wait
 * takes it, and the destructor restores the previous handler.
 */
#include "support/sigint_wait.hpp"

#include <semaphore.h>

#include <cerrno>

namespace zevra::server {

namespace {

sem_t g_sigint;

extern "C" void on_sigint(int) {
  // Saved so the interrupted code sees its own errno afterwards.
  int saved = errno;
  ::sem_post(&g_sigint);
  errno = saved;
}

}  // namespace

SigintWait::SigintWait() {
  ::sem_init(&g_sigint, 0, 0);
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  installed_ = ::sigaction(SIGINT, &sa, &previous_) == 0;
}

SigintWait::~SigintWait() {
  if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
  ::sem_destroy(&g_sigint);
}

void SigintWait::wait() {
  if (!installed_) return;
  // Interruptions by other signals retry the wait.
  while (::sem_wait(&g_sigint) != 0 && errno == EINTR) {
  }
}

}  // namespace zevra::server
