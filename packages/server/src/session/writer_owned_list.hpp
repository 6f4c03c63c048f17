#pragma once
// A list of a session record that only the session writer changes.
//
// The writer keeps, beside some lists, the file bytes of each entry
// (SessionBookkeeping's ledgers) and drops entries from both in step; a list
// filled around it would leave the ledger behind. Everyone else reads the
// list through the container's const interface; the writer reaches the
// container through SessionListAccess, which session_writer.cpp alone
// defines.

#include <cstddef>

namespace zevra::server {

struct SessionListAccess;

template <class Container>
class WriterOwnedList {
 public:
  using container_type = Container;
  using value_type = typename Container::value_type;
  using size_type = typename Container::size_type;
  using const_reference = typename Container::const_reference;
  using const_iterator = typename Container::const_iterator;
  using iterator = const_iterator;
  using const_reverse_iterator = typename Container::const_reverse_iterator;

  WriterOwnedList() = default;

  const Container& items() const noexcept { return items_; }
  operator const Container&() const noexcept { return items_; }  // NOLINT: a read-only view of the list

  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_reverse_iterator rbegin() const noexcept { return items_.rbegin(); }
  const_reverse_iterator rend() const noexcept { return items_.rend(); }
  size_type size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_reference front() const { return items_.front(); }
  const_reference back() const { return items_.back(); }
  const_reference operator[](size_type i) const { return items_[i]; }
  const_reference at(size_type i) const { return items_.at(i); }

  friend bool operator==(const WriterOwnedList& a, const WriterOwnedList& b) { return a.items_ == b.items_; }
  friend bool operator==(const WriterOwnedList& a, const Container& b) { return a.items_ == b; }

 private:
  friend struct SessionListAccess;
  Container items_;
};

}  // namespace zevra::server
