#include "tour/camera_motion_scan.h"

#include <chrono>
#include <optional>

#include "insta360_photo/stitching.h"
#include "models/failure.h"
#include "platform/try.h"
#include "row_workers/frame_steps.h"
#include "tour/frame_pictures.h"
#include "tour/frames_ahead.h"
#include "tour/pair_motion_stage.h"
#include "tour/print_stage.h"
#include "tour/scan_frame.h"
#include "tour/scan_frame_pool.h"
#include "tour/scan_glimpses.h"
#include "tour/scene_pick.h"
#include "tour_print/visual_prints.h"
#include "video/native_video.h"

namespace lumivora::tour {

using models::fail;

namespace {

using Clock = std::chrono::steady_clock;
using row_workers::PixelLayout;
using tour_motion::TourAnalysis;

constexpr std::uint32_t kWidth = 1920, kHeight = 960;
constexpr std::uint32_t kLensSize = 1280;
constexpr auto kPickEvery = std::chrono::milliseconds(1500);
constexpr auto kUnchangedEvery = std::chrono::milliseconds(150);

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

// The scan in stages on threads of their own, joined by bounded queues: the
// reader decodes and scales, this thread makes each frame's small pictures and
// reports progress, one stage measures the pairs' motion and one makes the
// prints. The motion's chain of pairs sets the pace; the rest keeps it fed.
class Scan {
 public:
  Scan(const TourSource& source, const std::atomic<bool>& cancel, const ScanProgressSink& progress)
      : source_(source), cancel_(cancel), progress_(progress) {}

  Outcome<TourAnalysis> run() {
    if (const auto& engine = tour_print::tour_print_engine_init(); !engine)
      return std::unexpected(std::move(engine).error());
    LUMIVORA_TRY(open());
    duration_ = std::max(reader_->duration_seconds, 0.001);
    last_pick_ = Clock::now();
    last_emit_ = last_pick_ - std::chrono::seconds(1);

    FramesAhead frames(*reader_, lens_ != nullptr, [this](std::uint64_t r) { return rows_needed(r); });
    for (std::uint64_t r = 0;; ++r) {
      if (cancel_.load()) return fail(FailureKind::Cancelled, kCancelled);
      auto read = LUMIVORA_TRY(frames.next());
      if (!read) break;
      first_ = read->first;
      second_ = read->second;
      if (read->rows.whole()) frame(r, read->time);
      else sharpness_only(read->time);
    }
    auto measured = motion_.finish();
    analysis_.motions = std::move(measured.motions);
    analysis_.candidates = prints_.finish();
    if (analysis_.rows.size() > 10 && analysis_.motions.empty() && measured.failed_pairs > 0)
      return fail(kMotionNotMeasured);
    tour_print::smooth_prints(analysis_.candidates);
    return std::move(analysis_);
  }

 private:
  Outcome<void> open() {
    Outcome<video::OpenedNativeVideo> opened;
    if (const auto* equirect = std::get_if<EquirectSource>(&source_)) {
      opened = video::open_native_video_reader(equirect->path, std::nullopt, 0, kWidth, kHeight, 0, 0);
    } else {
      lens_ = &std::get<LensSource>(source_);
      rig_ = video::build_lens_rig(lens_->lens_description, lens_->window);
      if (!rig_) return fail(kLensDetailsUnreadable);
      opened = video::open_native_video_reader(lens_->path, lens_->second_path, 2, kLensSize, 0, 0, 0);
    }
    if (!opened) return std::unexpected(std::move(opened).error());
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

  // Every second frame is measured against the one two rows before, and every
  // fifth printed.
  static bool paired(std::uint64_t r) { return r % 2 == 0; }
  static bool printed(std::uint64_t r) { return r % 5 == 0; }

  // A frame neither paired nor printed leaves only its sharpness, so only the
  // rows that reads are scaled; a stitched frame needs the lenses' whole frames.
  FramesAhead::Rows rows_needed(std::uint64_t r) const {
    if (lens_ || paired(r) || printed(r)) return {};
    const SourceRows rows = sharpness_source_rows(kHeight);
    return {rows.first, rows.count};
  }

  void sharpness_only(double t) {
    analysis_.rows.push_back({t, frame_sharpness(first_, PixelLayout::bgra, kWidth, kHeight)});
    report(t);
  }

  // The frame's sharpness row and its small pictures, handed on to the stages.
  void frame(std::uint64_t r, double t) {
    std::shared_ptr<ScanFrame> made = frame_buffers_.take();
    made->time = t;
    made->row = r;
    {
      const SourcePicture source = source_picture(t);
      analysis_.rows.push_back({t, make_frame_pictures(source.pixels, source.layout, kWidth, kHeight,
                                                       {made->small_picture, made->small_luma})});
    }
    SharedFrame small = std::move(made);
    if (printed(r)) prints_.add(small);
    if (paired(r)) {
      if (last_paired_) motion_.add(std::move(last_paired_), small);
      last_paired_ = small;
    }
    report(t);
  }

  void report(double t) {
    const Clock::time_point now = Clock::now();
    if (now - last_pick_ > kPickEvery) {
      last_pick_ = now;
      TourAnalysis snapshot{analysis_.rows, motion_.motions_so_far(), prints_.candidates_so_far()};
      tour_print::smooth_prints(snapshot.candidates);
      const auto picked = tour_pick::pick_scenes(snapshot, {});
      found_ = picked.pick.stops.size();
      found_rows_ = found_rows(picked, snapshot.candidates);
    }
    models::TourProgress p;
    if (found_rows_ == sent_rows_) {
      if (now - last_emit_ < kUnchangedEvery) return;
    } else {
      p.glimpses = prints_.glimpses_of(found_rows_);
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
  std::span<const std::uint8_t> first_, second_;  // the frame being worked on
  double duration_ = 0.001;
  ScanFramePool frame_buffers_;
  SharedFrame last_paired_;
  std::uint64_t found_ = 0;
  std::vector<std::uint64_t> found_rows_, sent_rows_;
  Clock::time_point last_pick_, last_emit_;
  TourAnalysis analysis_;
  const std::vector<tour_motion::FlowSample> grid_ = tour_motion::build_flow_sample_grid();
  // Last: their threads end before the frames and the grid they read go.
  PairMotionStage motion_{grid_};
  PrintStage prints_;
};

}  // namespace

Outcome<TourAnalysis> measure_camera_motion(const TourSource& source, const std::atomic<bool>& cancel,
                                            const ScanProgressSink& progress) {
  return Scan(source, cancel, progress).run();
}

}  // namespace lumivora::tour
