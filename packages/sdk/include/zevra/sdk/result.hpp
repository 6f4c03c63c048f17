#pragma once
// A value or an error, for operations whose failure is an ordinary outcome.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zevra::sdk {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

/// Holds either a T or an E. Never throws on construction from either side.
template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class E2>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

/// Success without a value.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <class E = std::string>
using Status = Result<Unit, E>;

}  // namespace zevra::sdk

namespace zevra::sdk {

/// True when K is exactly one of the alternatives of the variant V.
template <class K, class V>
struct is_alternative_of;
template <class K, class... Ts>
struct is_alternative_of<K, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<K, Ts> || ...)> {};
template <class K, class V>
inline constexpr bool is_alternative_of_v = is_alternative_of<std::decay_t<K>, V>::value;

}  // namespace zevra::sdk
