#include "tour/camera_motion_scan.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "frame_motion/frame_motion.h"
#include "insta360_photo/stitching.h"
#include "json/value.h"
#include "library/diagnostics.h"
#include "platform/text_encoding.h"
#include "tour/scan_glimpses.h"
#include "insta360_photo/panorama_jpeg.h"
#include "row_workers/frame_steps.h"
#include "tour_motion/spherical_flow.h"
#include "tour/scene_pick.h"
#include "tour_print/visual_prints.h"
#include "video/native_video.h"

namespace lumivora::tour {

namespace {

using Clock = std::chrono::steady_clock;
using row_workers::PixelLayout;
using tour_motion::TourAnalysis;

constexpr std::uint32_t kWidth = 1920, kHeight = 960;
constexpr std::uint32_t kSmallW = tour_motion::kSmallWidth, kSmallH = tour_motion::kSmallHeight;
constexpr std::uint32_t kLensSize = 1280;
constexpr std::uint32_t kGlimpseW = 240, kGlimpseH = 120;
constexpr auto kPickEvery = std::chrono::milliseconds(1500);
constexpr auto kUnchangedEvery = std::chrono::milliseconds(150);

void write_scan_diagnostic(std::string_view event, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = std::string(event);
  library::write_diagnostic(line);
}

struct WindowFrame {
  std::vector<std::uint8_t> small_picture;  // B, G, R, 255
  std::vector<float> small_luma;
  double time = 0;
};
using SharedFrame = std::shared_ptr<const WindowFrame>;

// One frame pair's flow, compared on a thread of the scan's own while the scan
// reads and prepares the next frames. The pair keeps its frames alive.
struct PairJob {
  SharedFrame older, newer;
  std::uint64_t row = 0;
  bool compared = false;
  std::array<char, 512> error{};
};

class PairFlowThread {
 public:
  explicit PairFlowThread(std::vector<float>& flow) : flow_(flow) {}

  // Hands over the next pair; the one before must have been taken back.
  void start(PairJob job) {
    std::lock_guard hold(lock_);
    job_ = std::move(job);
    busy_ = true;
    changed_.notify_all();
  }

  // The pair handed over last, once compared; none when none is in flight.
  std::optional<PairJob> finish() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return !busy_; });
    return std::exchange(job_, std::nullopt);
  }

 private:
  void serve(std::stop_token stop) {
    std::unique_lock hold(lock_);
    while (changed_.wait(hold, stop, [&] { return busy_; })) {
      PairJob& job = *job_;
      hold.unlock();
      job.compared = native_motion_flow(job.older->small_picture.data(), job.newer->small_picture.data(), kSmallW,
                                        kSmallH, flow_.data(), job.error.data(), job.error.size()) == 1;
      hold.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::vector<float>& flow_;
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::optional<PairJob> job_;
  bool busy_ = false;
  std::jthread thread_{[this](std::stop_token stop) { serve(stop); }};  // last: joined before the rest goes
};

// The recording's frames read one ahead on a thread of the scan's own: the
// reader decodes and scales the next frame while the scan works on this one.
// Frames, failures and the end come in the reader's order.
class FramesAhead {
 public:
  struct Frame {
    std::span<const std::uint8_t> first, second;  // valid until the next call of next()
    double time = 0;
  };
  using Read = std::expected<std::optional<Frame>, std::string>;

  FramesAhead(video::OpenedNativeVideo& reader, bool two_lenses) : reader_(reader) {
    for (Slot& slot : slots_) {
      slot.first.resize(reader.frame_bytes());
      if (two_lenses) slot.second.resize(reader.frame_bytes());
    }
    thread_ = std::jthread([this](std::stop_token stop) { read_all(stop); });
  }
  ~FramesAhead() {
    thread_.request_stop();
    changed_.notify_all();
  }

  // The next frame; the slot of the one before goes back to the reader.
  Read next() {
    std::unique_lock hold(lock_);
    if (taken_) {
      slots_[taken_slot_].ready = false;
      taken_ = false;
      changed_.notify_all();
    }
    Slot& slot = slots_[next_slot_];
    changed_.wait(hold, [&] { return slot.ready; });
    if (!slot.read) return std::unexpected(slot.read.error());
    if (!*slot.read) return std::optional<Frame>{};
    taken_ = true;
    taken_slot_ = next_slot_;
    next_slot_ ^= 1;
    return std::optional(Frame{slot.first, slot.second, **slot.read});
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> first, second;
    std::expected<std::optional<double>, std::string> read;
    bool ready = false;
  };

  void read_all(std::stop_token stop) {
    for (std::size_t at = 0;; at ^= 1) {
      Slot& slot = slots_[at];
      {
        std::unique_lock hold(lock_);
        changed_.wait(hold, stop, [&] { return !slot.ready; });
        if (stop.stop_requested()) return;
      }
      auto read = video::read_native_video_frame(reader_, slot.first, slot.second);
      const bool last = !read || !*read;
      {
        std::lock_guard hold(lock_);
        slot.read = std::move(read);
        slot.ready = true;
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  video::OpenedNativeVideo& reader_;
  std::array<Slot, 2> slots_;
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::size_t next_slot_ = 0, taken_slot_ = 0;
  bool taken_ = false;
  std::jthread thread_;  // last: joined before the slots go
};

// Candidates' rows nearest to each stop, in stop order (earlier on a tie).
std::vector<std::uint64_t> found_rows(const tour_pick::PickedScenes& picked,
                                      const std::vector<tour_motion::SceneCandidate>& candidates) {
  struct Row {
    std::uint64_t frame;
  };
  std::vector<Row> stops, prints;
  for (const auto& s : picked.pick.stops) stops.push_back({s.row});
  for (const auto& c : candidates) prints.push_back({c.row});
  return tour::collect_nearest_frames<Row, Row>(stops, prints, stops.size());
}

std::optional<std::string> glimpse_of(std::span<const std::uint8_t> small_picture) {
  const auto glimpse = row_workers::resample_rgba_rows(small_picture, kSmallW, kSmallH, false, kGlimpseW, kGlimpseH);
  auto jpeg = panorama_jpeg::encode_rgb_jpeg(glimpse.pixels, kGlimpseW, kGlimpseH, 70);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + platform::base64_standard(*jpeg);
}

class Scan {
 public:
  Scan(const TourSource& source, const std::atomic<bool>& cancel, const ScanProgressSink& progress)
      : source_(source), cancel_(cancel), progress_(progress) {}

  std::expected<TourAnalysis, std::string> run() {
    if (const auto& engine = tour_print::tour_print_engine_init(); !engine) return std::unexpected(engine.error());
    grid_ = tour_motion::build_flow_sample_grid();
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
    flow_.resize(std::size_t{kSmallW} * kSmallH * 2);
    duration_ = std::max(reader_->duration_seconds, 0.001);
    last_pick_ = Clock::now();
    last_emit_ = last_pick_ - std::chrono::seconds(1);

    FramesAhead frames(*reader_, lens_ != nullptr);
    for (std::uint64_t r = 0;; ++r) {
      if (cancel_.load()) return std::unexpected(std::string(kCancelled));
      auto read = frames.next();
      if (!read) return std::unexpected(read.error());
      if (!*read) break;
      first_ = (*read)->first;
      second_ = (*read)->second;
      frame(r, (*read)->time);
    }
    take_back_pair();
    if (analysis_.rows.size() > 10 && analysis_.motions.empty() && failed_pairs_ > 0)
      return std::unexpected(std::string(kMotionNotMeasured));
    tour_print::smooth_prints(analysis_.candidates);
    return std::move(analysis_);
  }

 private:
  std::expected<void, std::string> open() {
    std::expected<video::OpenedNativeVideo, std::string> opened;
    if (const auto* equirect = std::get_if<EquirectSource>(&source_)) {
      opened = video::open_native_video_reader(equirect->path, std::nullopt, 0, kWidth, kHeight, 0, 0);
    } else {
      lens_ = &std::get<LensSource>(source_);
      rig_ = video::build_lens_rig(lens_->lens_description, lens_->window);
      if (!rig_) return std::unexpected(std::string(kLensDetailsUnreadable));
      opened = video::open_native_video_reader(lens_->path, lens_->second_path, 2, kLensSize, 0, 0, 0);
    }
    if (!opened) return std::unexpected(opened.error());
    reader_ = std::move(*opened);
    return {};
  }

  // The frame as the scan's source picture: B, G, R, A straight from the
  // reader, or the stitched lenses as R, G, B.
  struct SourcePicture {
    std::vector<std::uint8_t> stitched;
    std::span<const std::uint8_t> pixels;
    PixelLayout layout = PixelLayout::bgra;
  };

  SourcePicture source_picture(double t) {
    if (!lens_) return {{}, first_, PixelLayout::bgra};
    const std::uint32_t side = static_cast<std::uint32_t>(reader_->output_width);
    const auto joined = lens_->order_swapped ? row_workers::join_lens_frames(second_, first_, side)
                                             : row_workers::join_lens_frames(first_, second_, side);
    auto stitched = insta360_photo::render_equirect_from_lenses(*rig_, joined, orientation_at(lens_->motion, t), kWidth,
                                                                kHeight, false);
    SourcePicture picture{std::move(stitched.pixels), {}, PixelLayout::rgb};
    picture.pixels = picture.stitched;
    return picture;
  }

  void frame(std::uint64_t r, double t) {
    auto made = std::make_shared<WindowFrame>();
    WindowFrame& small = *made;
    small.time = t;
    {
      const SourcePicture source = source_picture(t);
      const std::vector<float> luma = row_workers::luma_rows(source.pixels, source.layout, kWidth, kHeight);
      double sum = 0, squares = 0;
      for (const auto& row : row_workers::sharpness_rows(luma, kWidth, 240, 480)) {
        sum += row.sum;
        squares += row.sum_of_squares;
      }
      const double n = 480.0 * 1918.0;
      analysis_.rows.push_back({t, squares / n - (sum / n) * (sum / n)});
      small.small_luma = row_workers::halve_luma_rows(luma, kWidth, kHeight);
      small.small_picture = row_workers::halve_picture_rows(source.pixels, source.layout, kWidth, kHeight);
    }
    if (r % 5 == 0) candidate(r, small.small_picture);
    window_.push_back(std::move(made));
    if (window_.size() == 4) window_.pop_front();
    if (r % 2 == 0 && window_.size() == 3) pair(r);
    report(t);
  }

  void candidate(std::uint64_t r, const std::vector<std::uint8_t>& small_picture) {
    const auto model_picture = row_workers::resample_rgba_rows(small_picture, kSmallW, kSmallH, false,
                                                               tour_print::kModelSide, tour_print::kModelSide);
    auto print = tour_print::compute_visual_print(model_picture.pixels);
    if (!print) {
      if (r <= 49 && analysis_.candidates.empty()) write_scan_diagnostic("tour_print_failed", print.error());
      return;
    }
    analysis_.candidates.push_back({std::move(*print), r});
    if (auto glimpse = glimpse_of(small_picture)) glimpses_[r] = std::move(*glimpse);
  }

  // Pairs end in the order they started: the pair before is taken back first.
  void pair(std::uint64_t r) {
    take_back_pair();
    const std::size_t bytes = std::size_t{kSmallW} * kSmallH * 4;
    if (window_.front()->small_picture.size() < bytes || window_.back()->small_picture.size() < bytes) {
      pair_failed("The frames can't be compared.");
      return;
    }
    pair_flow_.start({window_.front(), window_.back(), r});
  }

  void take_back_pair() {
    std::optional<PairJob> job = pair_flow_.finish();
    if (!job) return;
    if (!job->compared) {
      pair_failed(video::native_error_text(job->error, "The frames can't be compared."));
      return;
    }
    analysis_.motions.push_back(tour_motion::estimate_frame_motion(grid_, flow_, job->older->small_luma,
                                                                   job->older->time, job->newer->time, job->row));
  }

  void pair_failed(const std::string& failure) {
    if (failed_pairs_ == 0) write_scan_diagnostic("tour_flow_failed", failure);
    ++failed_pairs_;
  }

  void report(double t) {
    const Clock::time_point now = Clock::now();
    if (now - last_pick_ > kPickEvery) {
      last_pick_ = now;
      TourAnalysis snapshot{analysis_.rows, analysis_.motions, analysis_.candidates};
      tour_print::smooth_prints(snapshot.candidates);
      const auto picked = tour_pick::pick_scenes(snapshot, {});
      found_ = picked.pick.stops.size();
      found_rows_ = found_rows(picked, snapshot.candidates);
    }
    models::TourProgress p;
    if (found_rows_ == sent_rows_) {
      if (now - last_emit_ < kUnchangedEvery) return;
    } else {
      p.glimpses = tour::collect_glimpses(found_rows_, glimpses_);
      sent_rows_ = found_rows_;
    }
    last_emit_ = now;
    p.phase = "scan";
    p.seconds = std::clamp(t, 0.0, duration_);
    p.fraction = 0.9 * std::clamp(p.seconds / duration_, 0.0, 1.0);
    p.duration = duration_;
    p.found = found_;
    progress_(std::move(p));
  }

  const TourSource& source_;
  const std::atomic<bool>& cancel_;
  const ScanProgressSink& progress_;
  const LensSource* lens_ = nullptr;
  std::optional<video::LensRig> rig_;
  std::optional<video::OpenedNativeVideo> reader_;
  std::vector<tour_motion::FlowSample> grid_;
  std::span<const std::uint8_t> first_, second_;  // the frame being worked on
  std::vector<float> flow_;
  double duration_ = 0.001;
  std::deque<SharedFrame> window_;
  std::map<std::uint64_t, std::string> glimpses_;
  std::uint64_t failed_pairs_ = 0;
  std::uint64_t found_ = 0;
  std::vector<std::uint64_t> found_rows_, sent_rows_;
  Clock::time_point last_pick_, last_emit_;
  TourAnalysis analysis_;
  PairFlowThread pair_flow_{flow_};  // last: a pair in flight ends before the frames and buffers go
};

}  // namespace

std::expected<TourAnalysis, std::string> measure_camera_motion(const TourSource& source,
                                                               const std::atomic<bool>& cancel,
                                                               const ScanProgressSink& progress) {
  return Scan(source, cancel, progress).run();
}

}  // namespace lumivora::tour
