// The one FIFO of the virtual PC's devices: a fixed-capacity ring. Push on a
// full ring refuses (returns false); the caller decides what "full" means for
// its device (the UART never reads more than it has room for).
#pragma once

#include <cstddef>
#include <vector>

namespace platform {

template <typename T>
class RingBuffer {
 public:
  explicit RingBuffer(size_t capacity) : items_(capacity) {}

  size_t Size() const { return size_; }
  size_t Room() const { return items_.size() - size_; }
  bool Empty() const { return size_ == 0; }
  bool Full() const { return size_ == items_.size(); }

  bool Push(const T& item) {
    if (Full()) return false;
    items_[(head_ + size_) % items_.size()] = item;
    ++size_;
    return true;
  }
  // The oldest item; the ring must not be empty.
  const T& Front() const { return items_[head_]; }
  T Pop() {
    T item = items_[head_];
    head_ = (head_ + 1) % items_.size();
    --size_;
    return item;
  }
  void Clear() { head_ = size_ = 0; }

 private:
  std::vector<T> items_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace platform
