#pragma once
// The outgoing frames of one connection, oldest first. A vector with a read
// index instead of std::deque: an idle connection's queue costs no heap at
// all, which matters at thousands of idle connections.
#include <cstddef>
#include <utility>
#include <vector>

#include "socketio/engine_packet.h"

namespace orbia::sio {

class FrameQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  std::size_t bytes() const { return bytes_; }

  void push(Frame f) {
    bytes_ += f.size();
    items_.push_back(std::move(f));
  }

  bool pop(Frame& out) {
    if (empty()) return false;
    out = std::move(items_[head_++]);
    bytes_ -= out.size();
    compact();
    return true;
  }

  std::vector<Frame> take_all() {
    std::vector<Frame> out(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(head_)),
                           std::make_move_iterator(items_.end()));
    clear();
    return out;
  }

  void clear() {
    std::vector<Frame>().swap(items_);
    head_ = 0;
    bytes_ = 0;
  }

 private:
  void compact() {
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
      if (items_.capacity() > 64) std::vector<Frame>().swap(items_);
    } else if (head_ >= 64 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  std::vector<Frame> items_;
  std::size_t head_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace orbia::sio
