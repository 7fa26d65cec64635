/*
 * take() reuses a spare frame or makes a new one, and the shared pointer's deleter puts the frame
 * back instead of freeing it. The deleter holds the spares itself, so frames may outlive the pool.
 */
#include "tour/scan_frame_pool.h"

namespace lumivora::tour {

std::shared_ptr<ScanFrame> ScanFramePool::take() {
  std::unique_ptr<ScanFrame> frame;
  {
    std::lock_guard hold(spares_->lock);
    if (!spares_->frames.empty()) {
      frame = std::move(spares_->frames.back());
      spares_->frames.pop_back();
    }
  }
  if (!frame) frame = std::make_unique<ScanFrame>();
  return {frame.release(), [spares = spares_](ScanFrame* done) {
            std::unique_ptr<ScanFrame> kept(done);
            std::lock_guard hold(spares->lock);
            spares->frames.push_back(std::move(kept));
          }};
}

}  // namespace lumivora::tour
