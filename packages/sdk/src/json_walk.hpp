#pragma once
// One walk over a JSON value for every text form the SDK writes from it (the
// compact and indented JSON writers, the debug text of free values). The walk
// keeps its open containers on an explicit stack, so no depth of input can
// exhaust the machine stack; what is written at each step is the emitter's.
//
// An emitter provides:
//   bool leaf(const Json& v)          writes a scalar or an empty container and
//                                     returns true; returns false (writing
//                                     nothing) for a non-empty container
//   void open(bool is_object)         a non-empty container begins
//   void close(bool is_object, std::size_t depth)
//                                     it ends; `depth` counts the containers
//                                     still open around it
//   void element(bool first, std::size_t depth)
//                                     an element or entry begins; `depth`
//                                     counts the open containers, its own
//                                     included
//   void key(const std::string& k)    an object entry's key, before its value

#include <cstddef>
#include <vector>

#include "zevra/sdk/json.hpp"

namespace zevra::sdk::detail {

// One open container of the walk.
struct JsonWalkFrame {
  bool is_object;
  bool first;
  Json::object_t::const_iterator oit, oend;
  Json::array_t::const_iterator ait, aend;
};

// A stack of frames that lives on the machine stack for ordinary depths and
// moves to the heap for deep values.
class JsonWalkStack {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  JsonWalkFrame& back() { return data()[size_ - 1]; }
  void pop() { --size_; }
  void push(const JsonWalkFrame& f) {
    if (heap_.empty() && size_ < kLocal) {
      local_[size_++] = f;
      return;
    }
    if (heap_.empty()) heap_.assign(local_, local_ + kLocal);
    if (heap_.size() > size_) {
      heap_[size_] = f;
    } else {
      heap_.push_back(f);
    }
    ++size_;
  }

 private:
  JsonWalkFrame* data() { return heap_.empty() ? local_ : heap_.data(); }
  static constexpr std::size_t kLocal = 24;
  JsonWalkFrame local_[kLocal];
  std::vector<JsonWalkFrame> heap_;
  std::size_t size_ = 0;
};

// The emitter is taken by value: a small object (a reference to its output)
// that the compiler can then keep in registers for the whole walk.
template <class Emitter>
void walk_json(const Json& root, Emitter em) {
  if (em.leaf(root)) return;
  JsonWalkStack stack;
  const Json* cur = &root;
  for (;;) {
    if (cur != nullptr) {
      if (!em.leaf(*cur)) {
        JsonWalkFrame f{};
        f.first = true;
        if (cur->is_object()) {
          const auto& obj = *cur->get_ptr<const Json::object_t*>();
          f.is_object = true;
          f.oit = obj.begin();
          f.oend = obj.end();
        } else {
          const auto& arr = *cur->get_ptr<const Json::array_t*>();
          f.is_object = false;
          f.ait = arr.begin();
          f.aend = arr.end();
        }
        em.open(f.is_object);
        stack.push(f);
      }
      cur = nullptr;
    }
    if (stack.empty()) return;
    JsonWalkFrame& f = stack.back();
    const bool done = f.is_object ? (f.oit == f.oend) : (f.ait == f.aend);
    if (done) {
      const bool is_object = f.is_object;
      stack.pop();
      em.close(is_object, stack.size());
      continue;
    }
    em.element(f.first, stack.size());
    f.first = false;
    if (f.is_object) {
      em.key(f.oit->first);
      cur = &f.oit->second;
      ++f.oit;
    } else {
      cur = &*f.ait;
      ++f.ait;
    }
  }
}

}  // namespace zevra::sdk::detail
