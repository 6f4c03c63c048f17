#pragma once
// A visitor built from lambdas, one per alternative of a variant.

namespace zevra::sdk::detail {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace zevra::sdk::detail
