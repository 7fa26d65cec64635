/*
 * Checks the path from a brush stroke as the page sends it to the discs that a removal uses. A
 * single point becomes a disc with wrapped longitude, flipped pitch and a radius scaled by
 * pressure. A stroke is checked as a whole before its discs are handed on, and a list of strokes
 * stops at its first failure. The brush strokes are then collected as removal inputs and projected
 * disc by disc. Local point and stroke types stand beside the real request record, since the
 * validation is templated on the stroke type.
 */
#include "local_inpaint/brush_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/edit_requests.h"

namespace lumivora::local_inpaint::brush_checks_cases {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");
const std::string kId = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";

// The defaults form a valid point, so a test changes only the field it is about. The field order
// matters, because the cases fill points by position.
struct Point {
  double ath = 0, atv = 0, radius_degrees = 5, pressure = 1;
};
struct Stroke {
  std::string id = kId;
  std::string tool = "brush";
  std::vector<Point> points = {Point{}};
};

// The result lies in the half-open range from -180 up to but not including 180. So 190 becomes 190
// - 360 = -170, while 180 and 540 both land on -180.
TEST(BrushPointDisc, LongitudeWraps) {
  struct Case {
    double ath;
    double longitude;
  };
  const Case cases[] = {{190, -170}, {180, -180}, {-180, -180}, {540, -180}, {-190, 170}, {0, 0}, {179.5, 179.5}};
  for (const Case& c : cases) EXPECT_EQ(brush_point_disc(c.ath, 0, 5, 1)->longitude, c.longitude) << c.ath;
}

// The radius is multiplied by the pressure, held between 0.1 and 1, and the product is then raised
// to at least 0.05. For example, 0.2 with pressure 0.1 gives 0.02, which becomes 0.05.
TEST(BrushPointDisc, PressureAndRadiusClamps) {
  struct Case {
    double radius_degrees, pressure, radius;
  };
  const Case cases[] = {
      {10, 0, 1},                         // pressure 0 -> 0.1
      {10, -3, 1},                        // negative pressure -> 0.1
      {10, 2, 10},                        // pressure above 1 -> full radius
      {10, 0.5, 5},    {0.2, 0.1, 0.05},  // a light touch of a small brush -> 0.05
      {0.05, 1, 0.05},                    // the brush range's ends pass
      {15, 1, 15},
  };
  for (const Case& c : cases) {
    const auto disc = brush_point_disc(0, 0, c.radius_degrees, c.pressure);
    ASSERT_TRUE(disc) << c.radius_degrees << " " << c.pressure;
    EXPECT_DOUBLE_EQ(disc->radius, c.radius) << c.radius_degrees << " " << c.pressure;
  }
}

// The checks run in the order finite, pitch, radius, so an infinite radius is reported as not
// finite rather than out of range. The radius is judged before pressure is applied: 100 with
// pressure 0.1 would give 10, yet it is refused.
TEST(BrushPointDisc, Refusals) {
  const std::string not_finite = "Invalid brush point: coordinates and radius must be finite";
  const std::string pitch = "Invalid brush point: pitch must be between -90 and 90 degrees";
  const std::string radius = "Invalid brush point: radius must be between 0.05 and 15 degrees";
  struct Case {
    double ath, atv, radius_degrees, pressure;
    std::string message;
  };
  const Case cases[] = {
      {0, 0, kNaN, 1, not_finite},
      {0, 0, 5, kNaN, not_finite},
      {kNaN, 0, 5, 1, not_finite},
      {kInf, 0, 5, 1, not_finite},
      {0, kInf, 5, 1, not_finite},
      {0, 90.5, 5, 1, pitch},
      {0, -90.5, 5, 1, pitch},
      // Brushes the page never offers are refused, not resized.
      {0, 0, kInf, 1, not_finite},
      {0, 0, -kInf, 1, not_finite},
      {0, 0, 0, 1, radius},
      {0, 0, -4, 1, radius},
      {0, 0, 0.049, 1, radius},
      {0, 0, 15.001, 1, radius},
      {0, 0, 100, 0.1, radius},
      {0, 95, 100, 1, pitch},  // the pitch is looked at first
  };
  for (const Case& c : cases) {
    const auto disc = brush_point_disc(c.ath, c.atv, c.radius_degrees, c.pressure);
    ASSERT_FALSE(disc);
    EXPECT_EQ(disc.error(), c.message);
  }
  // Both ends of the pitch range are accepted. The sign flips because atv grows downward while
  // latitude grows upward.
  EXPECT_EQ(brush_point_disc(0, 90, 5, 1)->latitude, -90);
  EXPECT_EQ(brush_point_disc(0, -90, 5, 1)->latitude, 90);
}

// The order is ID, tool, number of points, then the points themselves. The stroke with both a bad
// ID and a bad tool pins the first step, and the capital letter shows that tool names are
// case-sensitive.
TEST(BrushStroke, ChecksInOrder) {
  struct Case {
    Stroke stroke;
    std::string message;
  };
  Stroke bad_id;
  bad_id.id = "not-a-uuid";
  Stroke bad_both = bad_id;
  bad_both.tool = "pen";
  Stroke capital_tool;
  capital_tool.tool = "Brush";
  Stroke empty;
  empty.points.clear();
  Stroke too_many;
  too_many.points.resize(20001);
  Stroke bad_point;
  // The default first point is valid, so this shows that one bad point later in the list refuses
  // the whole stroke.
  bad_point.points.push_back({0, 95, 5, 1});
  const Case cases[] = {
      {bad_id, "Brush stroke ID must be a UUID"},
      {bad_both, "Brush stroke ID must be a UUID"},
      {capital_tool, "Unknown removal brush tool"},
      {empty, "A removal stroke is empty or contains too many points"},
      {too_many, "A removal stroke is empty or contains too many points"},
      {bad_point, "Invalid brush point: pitch must be between -90 and 90 degrees"},
  };
  for (const Case& c : cases) {
    const auto result = validate_brush_stroke(c.stroke);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error(), c.message);
  }
  Stroke full;
  full.tool = "erase";
  // This is exactly the limit, one below the refused 20001. Every point must come back as a disc,
  // even though they are all identical.
  full.points.resize(20000);
  const auto ok = validate_brush_stroke(full);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->tool, "erase");
  EXPECT_EQ(ok->discs.size(), 20000u);
}

TEST(BrushStrokes, FirstFailingStrokeWins) {
  // Strokes 1 and 4 fail for different reasons, so the message tells which of them was reported.
  std::vector<Stroke> strokes(6);
  strokes[1].tool = "pen";
  strokes[4].id = "x";
  const auto failed = validate_brush_strokes<Stroke>(strokes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Unknown removal brush tool");
}

TEST(BrushStrokes, OnlyBrushStrokesFeedTheRemoval) {
  std::vector<Stroke> strokes(3);
  strokes[0].points = {{10, 5, 2, 1}};
  strokes[1].tool = "erase";
  strokes[2].points = {{20, -5, 2, 1}, {30, 0, 2, 1}};
  const auto validated = validate_brush_strokes<Stroke>(strokes);
  ASSERT_TRUE(validated);
  // The erase stroke in the middle is dropped and the two brush strokes keep their order, each as
  // its own list of discs. The atv of 5 comes out as latitude -5.
  const auto inputs = collect_removal_brush_inputs(*validated);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0], (std::vector<BrushDisc>{{10, -5, 2}}));
  EXPECT_EQ(inputs[1].size(), 2u);

  std::vector<Stroke> erase_only(2);
  for (Stroke& s : erase_only) s.tool = "erase";
  const auto erased = validate_brush_strokes<Stroke>(erase_only);
  ASSERT_TRUE(erased);
  // Having nothing to remove is an empty result here, not an error; the caller has to refuse it.
  EXPECT_TRUE(collect_removal_brush_inputs(*erased).empty());
}

TEST(BrushProjection, StopsAtTheFirstFailure) {
  struct Circle {
    double x, y, r;
  };
  const std::vector<BrushDisc> discs = {{0, 0, 1}, {50, 0, 1}, {100, 0, 1}};
  int calls = 0;
  // The disc at longitude 50 is the first past 40, so a count of two calls proves that the third
  // disc was not projected.
  auto project = [&](const BrushDisc& d) -> Outcome<Circle> {
    ++calls;
    if (d.longitude > 40) return models::fail("A brush point falls outside the tangent view");
    return Circle{256 + d.longitude, 256, 10};
  };
  const auto failed = project_stroke_discs(discs, project);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "A brush point falls outside the tangent view");
  EXPECT_EQ(calls, 2);
  const auto ok = project_stroke_discs(std::span(discs).first(1), project);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
}

TEST(BrushChecksOnRequestRecords, ModelStrokesValidate) {
  models::SphericalBrushStroke stroke{"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "brush", {{190, 10, 2, 0.5}}};
  const auto validated = validate_brush_strokes<models::SphericalBrushStroke>(std::span(&stroke, 1));
  ASSERT_TRUE(validated);
  // The values trace as 190 to -170, pitch 10 to latitude -10, and radius 2 times pressure 0.5 to
  // 1.
  EXPECT_EQ((*validated)[0].discs[0], (BrushDisc{-170, -10, 1}));
}

}  // namespace
}  // namespace lumivora::local_inpaint::brush_checks_cases
