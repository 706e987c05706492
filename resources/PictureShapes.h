// The shapes the picture tools draw, in the units of the 25 x 25 button pictures:
// x right, y down, (12.5, 12.5) the middle. A shape says whether a point is white.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace pictures {

constexpr double Pi = 3.14159265358979323846;
constexpr double Slate[3] = {77, 80, 87};
constexpr double White[3] = {253, 253, 252};
constexpr double Centre = 12.5;  // the middle of pixel (12, 12)

using Shape = std::function<bool(double, double)>;

inline double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

inline double DistanceToLine(double x, double y, const std::vector<std::pair<double, double>>& line) {
  double nearest = INFINITY;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    nearest = std::min(nearest,
                       DistanceToSegment(x, y, line[i].first, line[i].second, line[i + 1].first, line[i + 1].second));
  }
  return nearest;
}

inline bool InDisc(double x, double y, double radius) { return std::hypot(x - Centre, y - Centre) <= radius; }

// The question mark's stroke: an arc over the top, down the right, then the stem.
inline std::vector<std::pair<double, double>> QuestionMarkLine() {
  std::vector<std::pair<double, double>> points;
  for (double degrees = 160; degrees >= -60; degrees -= 5) {
    const double a = degrees * Pi / 180;
    points.emplace_back(12.5 + 3.0 * std::cos(a), 9.5 - 3.0 * std::sin(a));
  }
  points.emplace_back(12.5, 12.9);
  points.emplace_back(12.5, 13.5);
  return points;
}

inline bool InQuestionMarkPicture(double x, double y) {
  static const auto line = QuestionMarkLine();
  if (!InDisc(x, y, 11.5)) return false;
  if (DistanceToLine(x, y, line) <= 1.5) return false;
  const bool inDot = x >= 11 && x <= 14 && y >= 16 && y <= 20 &&
                     std::hypot(std::max({11.6 - x, x - 13.4, 0.0}), std::max({16.6 - y, y - 19.4, 0.0})) <= 0.6;
  return !inDot;
}

inline bool InGearPicture(double x, double y) {
  if (InDisc(x, y, 3.5)) return false;
  if (InDisc(x, y, 9.0)) return true;
  // Eight teeth, 4.5 wide, from inside the body out to 11.5 from the centre.
  for (int tooth = 0; tooth < 8; ++tooth) {
    const double a = tooth * Pi / 4;
    const double along = (x - Centre) * std::cos(a) + (y - Centre) * std::sin(a);
    const double across = -(x - Centre) * std::sin(a) + (y - Centre) * std::cos(a);
    if (along >= 8 && along <= 11.5 && std::abs(across) <= 2.25) return true;
  }
  return false;
}

// A key lying to the right: a ring for the bow, the shaft, two bits below it.
inline bool InKeyPicture(double x, double y) {
  const double fromBow = std::hypot(x - 8.0, y - Centre);
  if (fromBow >= 2.2 && fromBow <= 5.5) return true;
  const auto inBox = [&](double left, double right, double top, double bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
  };
  return inBox(12.5, 22.5, 11.0, 14.0) || inBox(16.5, 18.5, 14.0, 17.5) || inBox(20.5, 22.5, 14.0, 18.5);
}

// A seal: a rosette of twelve lobes with a tick cut out of it.
inline bool InSealPicture(double x, double y) {
  static const std::vector<std::pair<double, double>> tick = {{7.8, 12.6}, {11.0, 15.8}, {17.3, 9.4}};
  const double radius = 9.0 + std::cos(12 * std::atan2(y - Centre, x - Centre));
  if (!InDisc(x, y, radius)) return false;
  return DistanceToLine(x, y, tick) > 1.25;
}

}  // namespace pictures
