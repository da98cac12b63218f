#include "shell/WindowPlacement.h"

#include <algorithm>
#include <tuple>

namespace WindowPlacement
{
qint64 overlap(const QRect &rect, const QList<QRect> &others)
{
    qint64 sum = 0;
    for (const QRect &o : others) {
        const QRect common = rect & o;
        if (!common.isEmpty())
            sum += qint64(common.width()) * common.height();
    }
    return sum;
}

namespace
{
// A size between `minimum` and `want` that fits `room` where it can.
int fit(int want, int minimum, int room)
{
    return std::max(minimum, std::min(want, room));
}

// `r` moved (and, down to `minimum`, shrunk) into `area`; a window larger
// than the area keeps its top-left corner in it.
QRect into(QRect r, const QRect &area, QSize minimum)
{
    r.setWidth(std::max(minimum.width(), std::min(r.width(), area.width())));
    r.setHeight(std::max(minimum.height(), std::min(r.height(), area.height())));
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    return r;
}
} // namespace

QRect place(const Request &q)
{
    const QRect &a = q.area;
    const QSize want = q.want.expandedTo(q.minimum);
    const QSize min = q.minimum;
    QList<QRect> candidates;

    // Beside each window there is, `near` first: right, below, left, above.
    // Each beside place is tried level with the window and from the area's
    // edge, so that it may take the whole height (or width) there is.
    QList<QRect> neighbours;
    if (!q.near.isNull())
        neighbours << q.near;
    neighbours << q.keepClear << q.ratherClear;
    for (const QRect &n : std::as_const(neighbours)) {
        const int right = n.right() + 1 + Gap;
        const int below = n.bottom() + 1 + Gap;
        const int leftRoom = n.left() - Gap - a.left();
        const int aboveRoom = n.top() - Gap - a.top();
        const int rightRoom = a.right() + 1 - right;
        const int belowRoom = a.bottom() + 1 - below;
        for (const int top : {n.top(), a.top()})
            candidates << QRect(right, top, fit(want.width(), min.width(), rightRoom),
                                fit(want.height(), min.height(), a.bottom() + 1 - top));
        for (const int left : {n.left(), a.left()})
            candidates << QRect(left, below, fit(want.width(), min.width(), a.right() + 1 - left),
                                fit(want.height(), min.height(), belowRoom));
        for (const int top : {n.top(), a.top()}) {
            const int w = fit(want.width(), min.width(), leftRoom);
            candidates << QRect(n.left() - Gap - w, top, w, fit(want.height(), min.height(), a.bottom() + 1 - top));
        }
        for (const int left : {n.left(), a.left()}) {
            const int h = fit(want.height(), min.height(), aboveRoom);
            candidates << QRect(left, n.top() - Gap - h, fit(want.width(), min.width(), a.right() + 1 - left), h);
        }
    }
    // The workspace's corners.
    const QSize whole(fit(want.width(), min.width(), a.width()), fit(want.height(), min.height(), a.height()));
    candidates << QRect(a.topLeft(), whole) << QRect(QPoint(a.right() + 1 - whole.width(), a.top()), whole)
               << QRect(QPoint(a.left(), a.bottom() + 1 - whole.height()), whole)
               << QRect(QPoint(a.right() + 1 - whole.width(), a.bottom() + 1 - whole.height()), whole);

    QRect best;
    std::tuple<qint64, qint64, qint64> bestScore{};
    bool first = true;
    // Then every place whose edges meet the area's or another window's (with
    // the gap), at the wanted and at the smallest size: a free place, where
    // there is one, lies against such edges.
    for (const QSize size : {whole, min}) {
        QList<int> xs{a.left(), a.right() + 1 - size.width()};
        QList<int> ys{a.top(), a.bottom() + 1 - size.height()};
        for (const QRect &n : std::as_const(neighbours)) {
            xs << n.right() + 1 + Gap << n.left() - Gap - size.width();
            ys << n.bottom() + 1 + Gap << n.top() - Gap - size.height();
        }
        for (const int x : std::as_const(xs))
            for (const int y : std::as_const(ys))
                candidates << QRect(QPoint(x, y), size);
    }

    // Each place also at the smallest size, from each of its corners: where
    // nothing fits, a smaller window covers less.
    const qsizetype places = candidates.size();
    for (qsizetype i = 0; i < places; ++i) {
        const QRect c = into(candidates.at(i), a, min);
        if (c.size() == min)
            continue;
        candidates << QRect(c.topLeft(), min) << QRect(QPoint(c.right() + 1 - min.width(), c.top()), min)
                   << QRect(QPoint(c.left(), c.bottom() + 1 - min.height()), min)
                   << QRect(QPoint(c.right() + 1 - min.width(), c.bottom() + 1 - min.height()), min);
    }

    for (const QRect &c : std::as_const(candidates)) {
        const QRect r = into(c, a, min);
        const qint64 shortfall = qint64(want.width()) * want.height() -
                                 qint64(std::min(r.width(), want.width())) * std::min(r.height(), want.height());
        const std::tuple score{overlap(r, q.keepClear), overlap(r, q.ratherClear), shortfall};
        if (first || score < bestScore) {
            best = r;
            bestScore = score;
            first = false;
        }
    }
    return best;
}
} // namespace WindowPlacement
