/*
 * Permits share ownership of the gate and give their place back on release, waking writers that
 * wait in write_for(); try_read() refuses at once instead of queueing.
 */
#include "app_state/work_gate.h"

namespace lumivora::app_state {

void WorkGate::ReadPermit::release() {
  if (!gate_) return;
  {
    std::lock_guard lock(gate_->mutex_);
    --gate_->readers_;
  }
  gate_->changed_.notify_all();
  // Reset last, since this may destroy the gate and the mutex used above.
  gate_.reset();
}

void WorkGate::WritePermit::release() {
  if (!gate_) return;
  {
    std::lock_guard lock(gate_->mutex_);
    gate_->writer_ = false;
  }
  gate_->changed_.notify_all();
  gate_.reset();
}

std::optional<WorkGate::ReadPermit> WorkGate::try_read() {
  std::lock_guard lock(mutex_);
  if (writer_ || waiting_writers_ > 0 || readers_ >= kMaxReaders) return std::nullopt;
  ++readers_;
  return ReadPermit(shared_from_this());
}

std::optional<WorkGate::WritePermit> WorkGate::write_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ++waiting_writers_;
  // Yields the condition's value at the end, so a zero timeout still succeeds on an idle gate.
  const bool free = changed_.wait_for(lock, timeout, [&] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  if (!free) {
    lock.unlock();
    changed_.notify_all();
    return std::nullopt;
  }
  writer_ = true;
  return WritePermit(shared_from_this());
}

std::uint32_t WorkGate::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

}  // namespace lumivora::app_state
