#pragma once

#include <QList>
#include <QRect>

// Where a window that joins the workspace goes, so that it covers as little
// as it can of the windows already there: beside `near` when the workspace
// has room, else at the place that overlaps least.
namespace WindowPlacement
{
// The space left between two windows placed side by side.
constexpr int Gap = 6;

// A workspace frame with this property set (the traffic monitor's) makes way
// for the others: a window being placed need not keep clear of it.
constexpr char MakesWay[] = "calibrixMakesWay";

struct Request {
    QRect area;               // the workspace's visible part
    QSize want;               // the size the window would have with room enough
    QSize minimum;            // the smallest it can work at
    QList<QRect> keepClear;   // windows whose working area it must not cover
    QList<QRect> ratherClear; // windows it should not cover if it can help it
    QRect near;               // a window to sit beside (none when null)
};

// The window's place and size: inside the area (at least `minimum`, even
// where the area is smaller), covering first the least of `keepClear`, then
// the least of `ratherClear`, then as near its wanted size as it can be,
// with the places beside `near` (right, below, left, above) first on a tie.
QRect place(const Request &request);

// The pixels of `rect` that lie over `others` (each counted once per window).
qint64 overlap(const QRect &rect, const QList<QRect> &others);
} // namespace WindowPlacement
