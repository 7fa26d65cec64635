#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/failure.h"
#include "platform/uuid_text.h"

// Input checks of Quick Remove: every painted stroke is tested and every brush
// point becomes a disc on the sphere before any pixel is touched. Strokes and
// points are taken by their fields (`id`, `tool`, `points`; `ath`, `atv`,
// `radius_degrees`, `pressure`).
namespace lumivora::local_inpaint {

struct BrushDisc {
  double longitude = 0;  // degrees, wrapped into -180..180
  double latitude = 0;   // degrees, the negated atv
  double radius = 0;     // degrees, 0.05..15
  friend bool operator==(const BrushDisc&, const BrushDisc&) = default;
};

struct ValidatedBrushStroke {
  std::string tool;  // "brush" or "erase"
  std::vector<BrushDisc> discs;
};

inline constexpr std::size_t kMaxStrokePoints = 20000;
inline constexpr std::string_view kInvalidBrushPointPrefix = "Invalid brush point: ";
inline constexpr std::string_view kBrushPointNotFinite = "coordinates and radius must be finite";
inline constexpr std::string_view kBrushPitchOutOfRange = "pitch must be between -90 and 90 degrees";
inline constexpr std::string_view kBrushRadiusOutOfRange = "radius must be between 0.05 and 15 degrees";
inline constexpr double kMinBrushRadius = 0.05;  // degrees
inline constexpr double kMaxBrushRadius = 15.0;
inline constexpr std::string_view kStrokeIdNotUuid = "Brush stroke ID must be a UUID";
inline constexpr std::string_view kUnknownBrushTool = "Unknown removal brush tool";
inline constexpr std::string_view kStrokePointCount = "A removal stroke is empty or contains too many points";

// The disc of one point: pressure clamped to 0.1..1 scales the radius, which
// is then clamped to 0.05..15; the longitude is wrapped. Fails with
// "Invalid brush point: ..." for non-finite values, |atv| > 90 or a
// `radius_degrees` outside 0.05..15.
Outcome<BrushDisc> brush_point_disc(double ath, double atv, double radius_degrees, double pressure);

// Checks id, tool and point count (in that order), then every point.
template <class Stroke>
Outcome<ValidatedBrushStroke> validate_brush_stroke(const Stroke& stroke) {
  if (!platform::is_uuid(stroke.id)) return models::fail(kStrokeIdNotUuid);
  if (stroke.tool != "brush" && stroke.tool != "erase") return models::fail(kUnknownBrushTool);
  if (stroke.points.empty() || stroke.points.size() > kMaxStrokePoints) return models::fail(kStrokePointCount);
  ValidatedBrushStroke validated;
  validated.tool = stroke.tool;
  validated.discs.reserve(stroke.points.size());
  for (const auto& point : stroke.points) {
    auto disc = brush_point_disc(point.ath, point.atv, point.radius_degrees, point.pressure);
    if (!disc) return std::unexpected(std::move(disc.error()));
    validated.discs.push_back(*disc);
  }
  return validated;
}

// Validates the strokes in request order; the first failure is the result.
template <class Stroke>
Outcome<std::vector<ValidatedBrushStroke>> validate_brush_strokes(std::span<const Stroke> strokes) {
  std::vector<ValidatedBrushStroke> validated;
  validated.reserve(strokes.size());
  for (const Stroke& stroke : strokes) {
    auto one = validate_brush_stroke(stroke);
    if (!one) return std::unexpected(std::move(one.error()));
    validated.push_back(std::move(*one));
  }
  return validated;
}

// The disc lists of the "brush" strokes, in stroke order; erase strokes add nothing.
std::vector<std::vector<BrushDisc>> collect_removal_brush_inputs(std::span<const ValidatedBrushStroke> strokes);

// Projects the discs of one stroke into the tangent patch with `project`
// (disc -> std::expected<Circle, Error>); the first failure is returned unchanged.
template <class Project>
auto project_stroke_discs(std::span<const BrushDisc> discs, Project&& project)
    -> std::expected<std::vector<typename std::invoke_result_t<Project&, const BrushDisc&>::value_type>,
                     typename std::invoke_result_t<Project&, const BrushDisc&>::error_type> {
  using Circle = typename std::invoke_result_t<Project&, const BrushDisc&>::value_type;
  std::vector<Circle> circles;
  circles.reserve(discs.size());
  for (const BrushDisc& disc : discs) {
    auto circle = project(disc);
    if (!circle) return std::unexpected(std::move(circle.error()));
    circles.push_back(std::move(*circle));
  }
  return circles;
}

}  // namespace lumivora::local_inpaint
