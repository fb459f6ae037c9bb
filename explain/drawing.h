// The run a well-formed transcript tells, drawn: a path through the grid of
// both workers' passes, for a terminal and as an SVG picture.
#ifndef EXPLAIN_DRAWING_H
#define EXPLAIN_DRAWING_H

#include <string>

#include "judge.h"

namespace explain {

// The run as a path through the grid of both workers' passes, for a
// terminal and as an SVG picture.
std::string Grid(const Reading &reading);
std::string Svg(const Reading &reading);
// The picture's grid and axes alone, for a run no transcript gives.
std::string EmptySvg();
// Where the picture puts the place (m, n), thread1's passes m along and
// thread2's n up: x = SvgMargin + m * SvgCell, y = SvgMargin + (25 - n) *
// SvgCell.
constexpr int SvgCell = 20;
constexpr int SvgMargin = 60;

}  // namespace explain

#endif
