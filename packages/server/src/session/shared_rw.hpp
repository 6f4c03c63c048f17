#pragma once
// A shared handle to one value behind a reader-writer lock.
//
// Copies of a SharedRw share the same value and lock. Readers hold a shared
// lock, writers an exclusive one. Rules for callers:
//   - hold a guard only for a short synchronous section: never across a
//     co_await, a network wait or a plug-in run;
//   - never take the same lock twice in one call stack (a reader that takes
//     the write lock, or a second read lock while a writer waits, deadlocks);
//   - when two locks are needed, take the session store's before the harness
//     configuration's.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace zevra::server {

template <class T>
class SharedRw {
  struct Inner {
    template <class... A>
    explicit Inner(A&&... a) : value(std::forward<A>(a)...) {}
    mutable std::shared_mutex mutex;
    T value;
  };

 public:
  /// Read access for as long as the guard lives.
  class ReadGuard {
   public:
    const T& operator*() const { return inner_->value; }
    const T* operator->() const { return &inner_->value; }
    const T& get() const { return inner_->value; }

   private:
    friend class SharedRw;
    explicit ReadGuard(std::shared_ptr<Inner> in) : inner_(std::move(in)), lock_(inner_->mutex) {}
    std::shared_ptr<Inner> inner_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  /// Exclusive access for as long as the guard lives.
  class WriteGuard {
   public:
    T& operator*() const { return inner_->value; }
    T* operator->() const { return &inner_->value; }
    T& get() const { return inner_->value; }

   private:
    friend class SharedRw;
    explicit WriteGuard(std::shared_ptr<Inner> in) : inner_(std::move(in)), lock_(inner_->mutex) {}
    std::shared_ptr<Inner> inner_;
    std::unique_lock<std::shared_mutex> lock_;
  };

  SharedRw() : inner_(std::make_shared<Inner>()) {}
  explicit SharedRw(T value) : inner_(std::make_shared<Inner>(std::move(value))) {}

  /// Waits for the shared lock.
  ReadGuard read() const { return ReadGuard(inner_); }
  /// Waits for the exclusive lock.
  WriteGuard write() const { return WriteGuard(inner_); }

  /// Runs f(const T&) under the shared lock and returns its result.
  template <class F>
  decltype(auto) with_read(F&& f) const {
    ReadGuard g = read();
    return std::forward<F>(f)(g.get());
  }
  /// Runs f(T&) under the exclusive lock and returns its result.
  template <class F>
  decltype(auto) with_write(F&& f) const {
    WriteGuard g = write();
    return std::forward<F>(f)(g.get());
  }

  /// True when both handles share one value.
  bool same_as(const SharedRw& o) const { return inner_ == o.inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace zevra::server
