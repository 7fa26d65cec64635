#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace lumivora::app_state {

// The reader-writer lock of running work: each piece of work holds one read
// permit; the update install takes it for writing. A waiting writer admits no
// new readers, so an install is not starved by a stream of new work.
class WorkGate : public std::enable_shared_from_this<WorkGate> {
 public:
  static constexpr std::uint32_t kMaxReaders = 0x1FFFFFFF;  // 536,870,911

  class ReadPermit {
   public:
    ReadPermit(ReadPermit&& other) noexcept : gate_(std::move(other.gate_)) {}
    ReadPermit& operator=(ReadPermit&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
      }
      return *this;
    }
    ~ReadPermit() { release(); }

   private:
    friend class WorkGate;
    explicit ReadPermit(std::shared_ptr<WorkGate> gate) : gate_(std::move(gate)) {}
    void release();
    std::shared_ptr<WorkGate> gate_;
  };

  class WritePermit {
   public:
    WritePermit(WritePermit&& other) noexcept : gate_(std::move(other.gate_)) {}
    WritePermit& operator=(WritePermit&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
      }
      return *this;
    }
    ~WritePermit() { release(); }

   private:
    friend class WorkGate;
    explicit WritePermit(std::shared_ptr<WorkGate> gate) : gate_(std::move(gate)) {}
    void release();
    std::shared_ptr<WorkGate> gate_;
  };

  static std::shared_ptr<WorkGate> create() { return std::shared_ptr<WorkGate>(new WorkGate()); }

  // Never waits: none while a writer holds or waits for the gate.
  std::optional<ReadPermit> try_read();
  // Waits until every reader has gone, at most `timeout`.
  std::optional<WritePermit> write_for(std::chrono::milliseconds timeout);
  std::uint32_t readers() const;

 private:
  WorkGate() = default;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t readers_ = 0;
  std::uint32_t waiting_writers_ = 0;
  bool writer_ = false;
};

}  // namespace lumivora::app_state
