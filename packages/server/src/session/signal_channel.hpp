#pragma once
// A signal holding one current value, watched by any number of receivers.
//
//   auto [tx, rx] = make_signal_channel(false);
//   tx.send(true);   // fails with the value back when no receiver is left
//   rx.get();        // the current value
//
// Thread-safe.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "zevra/sdk/result.hpp"

namespace zevra::server {

namespace detail {
template <class T>
struct SignalCore {
  explicit SignalCore(T v) : value(std::move(v)) {}
  mutable std::mutex mutex;
  T value;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class SignalReceiver {
 public:
  SignalReceiver() = default;
  explicit SignalReceiver(std::shared_ptr<detail::SignalCore<T>> core) : core_(std::move(core)) { attach(); }
  SignalReceiver(const SignalReceiver& o) : core_(o.core_) { attach(); }
  SignalReceiver(SignalReceiver&& o) noexcept : core_(std::move(o.core_)) {}
  SignalReceiver& operator=(SignalReceiver o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~SignalReceiver() {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      --core_->receivers;
    }
  }
  /// A copy of the current value.
  T get() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }

 private:
  void attach() {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->receivers;
    }
  }
  std::shared_ptr<detail::SignalCore<T>> core_;
};

template <class T>
class SignalSender {
 public:
  explicit SignalSender(T initial) : core_(std::make_shared<detail::SignalCore<T>>(std::move(initial))) {}
  SignalSender(SignalSender&&) noexcept = default;
  SignalSender& operator=(SignalSender&&) noexcept = default;
  SignalSender(const SignalSender&) = delete;
  SignalSender& operator=(const SignalSender&) = delete;

  /// Replaces the current value when at least one receiver exists; otherwise
  /// nothing changes and the value comes back as the error.
  sdk::Result<sdk::Unit, T> send(T value) const {
    std::lock_guard lock(core_->mutex);
    if (core_->receivers == 0) return sdk::make_err(std::move(value));
    core_->value = std::move(value);
    return sdk::Unit{};
  }
  /// A copy of the current value.
  T get() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }
  /// A new receiver of this signal.
  SignalReceiver<T> subscribe() const { return SignalReceiver<T>(core_); }
  std::size_t receiver_count() const {
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }

 private:
  std::shared_ptr<detail::SignalCore<T>> core_;
};

}  // namespace zevra::server
