#pragma once
// The scan's frames made from kept buffers: once no stage holds a frame any
// longer its pictures come back here for a later frame, so the scan does not
// map and clear fresh memory for every frame it decodes.
#include <memory>
#include <mutex>
#include <vector>

#include "tour/scan_frame.h"

namespace lumivora::tour {

class ScanFramePool {
 public:
  // A frame whose pictures may still hold an earlier frame's values; the kept
  // buffers live until the last frame made from them goes.
  std::shared_ptr<ScanFrame> take();

 private:
  struct Spares {
    std::mutex lock;
    std::vector<std::unique_ptr<ScanFrame>> frames;
  };
  std::shared_ptr<Spares> spares_ = std::make_shared<Spares>();
};

}  // namespace lumivora::tour
