/*
 * Turns measured camera motion into tour stops and the links between them. pick_scenes builds the
 * camera path twice, with a short window for positions and a longer one for headings, and ties the
 * candidate prints to their place on that path. Picker then goes through these entries in stored
 * order and compares walked distance and print with the last stop. An entry that is far or
 * different enough either links back to an earlier stop or gets a stop of its own. Stops and
 * prints are appended together, so one index serves both lists.
 */
#include "tour/scene_pick.h"

#include <cmath>
#include <limits>
#include <optional>

#include "tour_print/visual_prints.h"

namespace lumivora::tour_pick {

namespace {

using tour_motion::TourAnalysis;

// The print pointer borrows from the analysis's candidates, so the analysis has to outlive the
// entry.
struct Entry {
  const std::vector<float>* print;
  std::uint64_t row;
  double time;
  CameraPathSample sample;
};

// Negative and NaN values become 0; large ones saturate.
std::uint64_t to_row(double value) {
  const double r = std::round(value);
  if (!(r > 0)) return 0;
  // As a double this literal is 2^64, the first value that no longer fits; casting it would be
  // undefined behaviour.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

struct HeadingEntry {
  double time, yaw;
};

std::vector<HeadingEntry> heading_table(std::span<const CameraPathSample> path) {
  std::vector<HeadingEntry> table;
  table.reserve(path.size());
  double held = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // At 0.35 or slower the yaw of the last faster sample is held, so looking around while
    // standing doesn't turn the heading. Speeds 0.5, 0.2, 0.6 with yaws 10, 80, 20 give 10, 10,
    // 20.
    if (i == 0 || path[i].speed > 0.35) held = path[i].yaw;
    table.push_back({path[i].time, held});
  }
  return table;
}

// Needs at least two rows, a non-empty path and at least one entry, which pick_scenes checks.
// run() moves the result out, so a Picker is good for one run.
class Picker {
 public:
  Picker(const TourAnalysis& analysis, const TourPickParams& params, std::vector<CameraPathSample> path,
         std::vector<HeadingEntry> headings, std::vector<Entry> entries)
      : analysis_(analysis),
        params_(params),
        path_(std::move(path)),
        headings_(std::move(headings)),
        entries_(std::move(entries)) {
    // The first two rows stand for the whole video's frame rate: 0.04 s apart gives 25.
    const double gap = analysis.rows[1].time - analysis.rows[0].time;
    fps_ = gap > 0 ? 1 / gap : 30;
  }

  PickedScenes run() {
    std::optional<std::uint64_t> current;
    std::vector<float> last_print;
    double last_walked = 0;
    for (const Entry& c : entries_) {
      if (!current) {
        current = place_stop(c.time, "start");
        last_print = out_.prints[*current];
        // Taken from the stop, not the entry, because place_stop may settle on a sharper row
        // nearby.
        last_walked = out_.pick.stops[*current].walked;
        continue;
      }
      const double dist = c.sample.walked - last_walked;
      // A missing print counts as no change, which leaves distance as the only trigger.
      const double print_dist =
          last_print.empty() || c.print->empty() ? 0.0 : tour_print::print_distance(*c.print, last_print);
      const char* reason = nullptr;
      // With the default parameters, 5 walked and a print distance of 0.6 gives "new-view", 0.3
      // gives nothing, and 9 walked is enough by itself.
      if (dist >= params_.max_step) reason = "distance";
      else if (dist >= params_.min_step && print_dist >= params_.view_change) reason = "new-view";
      if (!reason) continue;
      if (auto s = revisited_stop(c, *current)) {
        if (!linked(*current, *s)) out_.pick.links.push_back({*current, *s, "return"});
        // The walked total keeps growing on a loop, so the next step is measured from this entry;
        // the old stop's total would count the whole loop again.
        last_walked = c.sample.walked;
        last_print = out_.prints[*s];
        current = *s;
        continue;
      }
      const std::uint64_t stop = place_stop(c.time, reason);
      out_.pick.links.push_back({*current, stop, "walk"});
      last_walked = out_.pick.stops[stop].walked;
      last_print = out_.prints[stop];
      current = stop;
    }
    const Entry& last = entries_.back();
    if (last.sample.walked - last_walked >= 0.75 * params_.min_step) {
      // Moving the centre back by settle_seconds makes the sharpness window end at the last
      // candidate's time.
      const std::uint64_t stop = place_stop(last.time - params_.settle_seconds, "end");
      out_.pick.links.push_back({*current, stop, "walk"});
    }
    out_.pick.path_length = path_.back().walked;
    return std::move(out_);
  }

 private:
  // Returns the lowest-numbered match. The allowed distance widens by 3% of the walk since that
  // stop: after 40 walked, 40 * 0.03 + 1.2 = 2.4 with the default radius.
  std::optional<std::uint64_t> revisited_stop(const Entry& c, std::uint64_t current) const {
    for (std::uint64_t s = 0; s < out_.pick.stops.size(); ++s) {
      if (s == current) continue;
      const models::TourStop& stop = out_.pick.stops[s];
      if (std::hypot(stop.x - c.sample.x, stop.y - c.sample.y) <
              std::abs(c.sample.walked - stop.walked) * 0.03 + params_.revisit_radius &&
          std::abs(stop.height - c.sample.height) < 1.5 &&
          tour_print::print_distance(out_.prints[s], *c.print) < params_.revisit_print)
        return s;
    }
    return std::nullopt;
  }

  bool linked(std::uint64_t a, std::uint64_t b) const {
    for (const models::TourLink& l : out_.pick.links)
      if ((l.from == a && l.to == b) || (l.from == b && l.to == a)) return true;
    return false;
  }

  std::uint64_t place_stop(double t, const char* reason) {
    const std::uint64_t n = analysis_.rows.size();
    // At 30 frames a second, t = 2 and 0.5 s of settling, the window is rows 45 to 75. Both ends
    // are capped to the last row, and lo_row can't pass hi_row.
    const std::uint64_t hi_row = std::min(n - 1, to_row((t + params_.settle_seconds) * fps_));
    const std::uint64_t lo_row = std::min(hi_row, to_row((t - params_.settle_seconds) * fps_));
    std::uint64_t r = lo_row;
    double best = -std::numeric_limits<double>::infinity();
    bool found = false;
    for (std::uint64_t row = lo_row; row <= hi_row; ++row) {
      const double s = analysis_.rows[row].sharpness;
      // NaN sharpness is skipped and ties keep the earlier row; if the window holds nothing but
      // NaN, lo_row stays chosen.
      if (!std::isnan(s) && (!found || s > best)) {
        best = s;
        r = row;
        found = true;
      }
    }
    models::TourStop stop;
    stop.index = out_.pick.stops.size();
    stop.row = r;
    stop.time = analysis_.rows[r].time;
    stop.reason = reason;
    const CameraPathSample& at = path_sample_at(path_, stop.time);
    stop.x = at.x;
    stop.y = at.y;
    stop.height = at.height;
    stop.walked = at.walked;
    stop.forward_yaw = headings_.empty() ? 0 : headings_.front().yaw;
    // Searches backwards for the latest heading at or before the stop; a stop ahead of them all
    // keeps the first heading.
    for (std::size_t i = headings_.size(); i-- > 0;)
      if (headings_[i].time <= stop.time) {
        stop.forward_yaw = headings_[i].yaw;
        break;
      }
    const Entry* nearest = nullptr;
    std::uint64_t nearest_gap = std::numeric_limits<std::uint64_t>::max();
    for (const Entry& e : entries_) {
      // The rows are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
      const std::uint64_t gap = e.row > r ? e.row - r : r - e.row;
      if (gap < nearest_gap) {
        nearest_gap = gap;
        nearest = &e;
      }
    }
    out_.prints.push_back(nearest ? *nearest->print : std::vector<float>{});
    out_.pick.stops.push_back(std::move(stop));
    return out_.pick.stops.back().index;
  }

  const TourAnalysis& analysis_;
  const TourPickParams& params_;
  std::vector<CameraPathSample> path_;
  std::vector<HeadingEntry> headings_;
  std::vector<Entry> entries_;
  double fps_ = 30;
  PickedScenes out_;
};

}  // namespace

PickedScenes pick_scenes(const TourAnalysis& analysis, const TourPickParams& params) {
  std::vector<CameraPathSample> path = build_camera_path(analysis.motions, params.speed_scale, kPathWindowSeconds);
  // Picker reads rows[0] and rows[1] and the back of the path, so these cases end here with an
  // empty result.
  if (analysis.rows.size() < 2 || path.empty() || analysis.candidates.empty()) return {};
  std::vector<HeadingEntry> headings =
      heading_table(build_camera_path(analysis.motions, params.speed_scale, kHeadingWindowSeconds));
  std::vector<Entry> entries;
  for (const auto& c : analysis.candidates) {
    // A candidate whose row lies outside the table has no time and is dropped.
    if (c.row >= analysis.rows.size()) continue;
    const double t = analysis.rows[c.row].time;
    entries.push_back({&c.print, c.row, t, path_sample_at(path, t)});
  }
  if (entries.empty()) return {};
  return Picker(analysis, params, std::move(path), std::move(headings), std::move(entries)).run();
}

}  // namespace lumivora::tour_pick
