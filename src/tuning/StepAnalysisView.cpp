/*
 * Plots step captures over time and lets the user read, zoom and compare them. Painting starts
 * from layout(), which turns the size, the zoom and the legend into a plot area and a mapping
 * between samples, amperes and pixels; the mouse handlers use the same mapping backwards. render()
 * puts a cached still layer of grid, curves and marks under the legend and the cursor. drawing_
 * counts changes of captures or focus and is part of the cache keys. zooms_ is a stack whose last
 * range is shown, or the full range when it is empty.
 */
#include "tuning/StepAnalysisView.h"

#include "link/Numbers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace
{
const QColor kGround(255, 255, 255);
const QColor kGrid(232, 232, 232);
const QColor kAxis(96, 96, 96);
const QColor kText(32, 32, 32);
const QColor kZero(150, 150, 150);
const QColor kReference(243, 81, 33); // as on the Current Tuning plot
const QColor kCrosshair(120, 120, 120);
constexpr double kPad = 0.08;    // of the curves' span, above and below them
constexpr double kMinDragPx = 6; // a smaller drag is a click
constexpr double kBand = 0.02;   // the settling band, of the step
constexpr double kXTickPx = 90;  // at most one x tick label per this many pixels
constexpr double kYTickPx = 40;
constexpr double kMinZoomSamples = 4; // the narrowest time span a zoom shows

// 1, 2 or 5 times a power of ten, so that `span` has at most `count` steps.
double niceStep(double span, double count)
{
    // A span of 10 with room for 6 steps gives raw = 1.67 and mag = 1, so 2 is chosen; raw = 7
    // exceeds all three and gives 10. The span must be above 0, or the logarithm is not finite.
    // The small tolerance stops a raw value that rounding put just above 1, 2 or 5 from jumping to
    // the next step.
    const double raw = span / std::max(1.0, count);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * mag >= raw * (1 - 1e-9))
            return m * mag;
    return 10 * mag;
}

// Decimals that tell two values `step` apart.
int decimalsFor(double step)
{
    // 0.05 gives 1.30, rounded up to 2 decimals; 20 gives a negative number, clamped to 0. The
    // 1e-9 keeps 0.1 at one decimal when the logarithm comes out a hair above 1.
    return std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
}

QList<double> ticks(double lo, double hi, double step)
{
    QList<double> out;
    // Starts at the first multiple of step not below lo, with a little slack so that a tick on
    // either end survives rounding. Sums that land next to zero become exactly 0. step must be
    // positive, or the loop would not end.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step)
        out << (std::fabs(v) < step * 1e-6 ? 0.0 : v);
    return out;
}

QString fixed(double v, int decimals)
{
    QString text = QString::number(v, 'f', decimals);
    // A small negative value such as -0.001 prints as "-0.00" at two decimals; the sign is
    // dropped.
    return text == QLatin1String("-") + QString::number(0.0, 'f', decimals) ? text.mid(1) : text;
}

// A short caption of a capture, for the legend.
QString captionOf(const Capture &c)
{
    return QStringLiteral("#%1  Kp %2  Ki %3  I-test %4 A")
        .arg(c.id)
        .arg(Numbers::shortest(c.kp), Numbers::shortest(c.ki), Numbers::shortest(c.iTest));
}

// The legend's swatch, and the gap between the plot's texts and a legend below it.
constexpr double kSwatch = 22;
constexpr double kLegendInset = 8;
constexpr double kLegendGap = 4;

// Segments of the curves that `r` lies over: one that starts, ends or
// crosses an edge inside it.
int crossings(const QRectF &r, const QList<QPolygonF> &curves)
{
    const QLineF edges[] = {{r.topLeft(), r.topRight()},
                            {r.topRight(), r.bottomRight()},
                            {r.bottomRight(), r.bottomLeft()},
                            {r.bottomLeft(), r.topLeft()}};
    int n = 0;
    for (const QPolygonF &line : curves)
        for (int i = 1; i < line.size(); ++i) {
            const QPointF a = line.at(i - 1);
            const QPointF b = line.at(i);
            // A quick test by bounding box before the edge tests. The half pixel on each side
            // gives level and upright segments an area, since an empty QRectF intersects nothing.
            if (!QRectF(a, b).normalized().adjusted(-0.5, -0.5, 0.5, 0.5).intersects(r))
                continue;
            if (r.contains(a) || r.contains(b)) {
                ++n;
                continue;
            }
            const QLineF segment(a, b);
            // With both ends outside, the segment can still cut through. It counts once, however
            // many edges it crosses.
            for (const QLineF &edge : edges)
                if (segment.intersects(edge, nullptr) == QLineF::BoundedIntersection) {
                    ++n;
                    break;
                }
        }
    return n;
}

// A curve `width` logical pixels wide, drawn as one-device-pixel cosmetic
// lines side by side. The raster engine strokes a wide antialiased polyline
// slowly (several ms for eight 200-point curves, against well under one for
// thin ones), and the view redraws all of them on every capture and mouse
// move. Each line is shifted across x and across y, so that a segment of any
// slope gets the width.
void drawWide(QPainter &p, const QPolygonF &line, const QColor &colour, double width)
{
    QPen pen(colour, 0);
    pen.setCosmetic(true);
    p.setPen(pen);
    const qreal ratio = p.device() ? p.device()->devicePixelRatio() : 1.0;
    const double device = width * ratio; // wanted width in device pixels
    const int n = std::max(1, int(std::ceil(device - 0.25)));
    p.drawPolyline(line);
    for (int k = 0; k < n; ++k) {
        // Spreads n lines so that the outer ones are device - 1 apart, which with their own pixel
        // gives the full width. For width 2.5 at ratio 1, n = ceil(2.25) = 3 and the offsets are
        // -0.75, 0 and 0.75; the 0 is skipped because the unshifted line is already drawn. A
        // single line takes offset 0, which avoids dividing by n - 1 = 0.
        const double offset = n == 1 ? 0 : (k - (n - 1) / 2.0) * (device - 1) / (n - 1) / ratio;
        if (std::fabs(offset) < 1e-9)
            continue;
        p.drawPolyline(line.translated(offset, 0));
        p.drawPolyline(line.translated(0, offset));
    }
}

QColor darker(const QColor &c)
{
    return c.darker(135);
}
} // namespace

// Where everything goes at one size: the plot area and what it shows, with
// x in samples (the axis shows samples x xScale).
struct StepAnalysisView::Layout {
    QRectF area;
    Range samples; // x in samples
    double xScale = 1;
    bool ms = false;
    double xStep = 1;
    double yStep = 1;
    // Where the legend goes when the mouse is off the plot (see placement()).
    QRectF legend;
    bool legendBelow = false;
    bool legendCompact = false;

    // xPixel() and sampleAt() are inverses, as are yPixel() and ampsAt(). Amperes grow upwards
    // while pixels grow downwards, so y is measured from the bottom edge. The mapping divides by
    // the spans and by the area's size, so none of them may be zero.
    double xPixel(double sample) const
    {
        return area.left() + (sample - samples.x0) / (samples.x1 - samples.x0) * area.width();
    }
    double yPixel(double amps) const
    {
        return area.bottom() - (amps - samples.y0) / (samples.y1 - samples.y0) * area.height();
    }
    QPointF pixel(double sample, double amps) const { return {xPixel(sample), yPixel(amps)}; }
    double sampleAt(double px) const
    {
        return samples.x0 + (px - area.left()) / area.width() * (samples.x1 - samples.x0);
    }
    double ampsAt(double py) const
    {
        return samples.y0 + (area.bottom() - py) / area.height() * (samples.y1 - samples.y0);
    }
    Range axis() const { return {samples.x0 * xScale, samples.x1 * xScale, samples.y0, samples.y1}; }
};

StepAnalysisView::StepAnalysisView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StepAnalysis"));
    // Tracking delivers mouse moves without a button held, which the crosshair needs. The opaque
    // attribute tells Qt not to clear the widget first, so the painting has to cover every pixel;
    // drawStill() does so by filling the whole size.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// drawing_ is part of the keys of the still layer, the legend texts and the legend corners, so
// raising it makes all three be built anew. Zooms outlast a change of captures and are dropped
// here only when nothing is left to show.
void StepAnalysisView::setCaptures(const QList<Capture> &captures, int focus, int baseline)
{
    // The window hands the same captures over again after each measure: the
    // still layer stays unless what it shows has changed.
    if (focus != focus_ || captures != captures_)
        ++drawing_;
    captures_ = captures;
    focus_ = focus;
    baseline_ = baseline;
    if (captures_.isEmpty())
        zooms_.clear();
    update();
}

void StepAnalysisView::setBest(int id)
{
    if (id == best_)
        return;
    best_ = id;
    update();
}

const Capture *StepAnalysisView::focused() const
{
    for (const Capture &c : captures_)
        if (c.id == focus_)
            return &c;
    return nullptr;
}

std::optional<double> StepAnalysisView::axisPeriodMs() const
{
    // A time axis in ms needs one period that holds for every curve. A capture without a period,
    // two periods that differ, or no captures at all give nothing, and the axis then counts
    // samples.
    std::optional<double> period;
    for (const Capture &c : captures_) {
        if (!c.periodMs || (period && *period != *c.periodMs))
            return std::nullopt;
        period = c.periodMs;
    }
    return period;
}

StepAnalysisView::Range StepAnalysisView::fullRange() const
{
    // At least two samples, so that the x span is not 0 and xPixel() can divide by it. Zero and
    // every test current belong to the y range, so their lines are in view even if no sample
    // reaches them.
    int samples = 2;
    double lo = 0;
    double hi = 0;
    for (const Capture &c : captures_) {
        samples = std::max(samples, int(c.samples.size()));
        for (const double v : c.samples) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        lo = std::min(lo, c.iTest);
        hi = std::max(hi, c.iTest);
    }
    // With everything at 0 the range becomes -0.1 to 0.1, and the padding of 0.016 makes it -0.116
    // to 0.116, so the y span is not 0 either.
    if (hi - lo < 1e-6) {
        lo -= 0.1;
        hi += 0.1;
    }
    const double pad = (hi - lo) * kPad;
    return {0, double(samples - 1), lo - pad, hi + pad};
}

StepAnalysisView::Layout StepAnalysisView::layout(QSize size) const
{
    Layout l;
    const std::optional<double> period = axisPeriodMs();
    l.ms = period.has_value();
    l.xScale = period.value_or(1);
    l.samples = zooms_.isEmpty() ? fullRange() : zooms_.last();

    const QFontMetricsF fm(font());
    const double line = fm.height();
    const double top = line * 0.8;
    const double bottom = line * 2 + 10; // tick labels, then the axis title
    // The plot area with `reserve` pixels kept free below the axis title.
    const auto placeArea = [&](double reserve) {
        // The order matters: the height sets the y step, the step sets the label texts, the widest
        // label sets the left margin, and the width left over sets the x step. The minimum of 20
        // pixels keeps the mapping defined in a tiny widget.
        const double height = std::max(20.0, size.height() - top - bottom - reserve);
        l.yStep = niceStep(l.samples.y1 - l.samples.y0, height / kYTickPx);
        double labels = 0;
        const int yDecimals = decimalsFor(l.yStep);
        for (const double v : ticks(l.samples.y0, l.samples.y1, l.yStep))
            labels = std::max(labels, fm.horizontalAdvance(fixed(v, yDecimals)));
        const double left = line + 8 + labels + 6; // the axis title, a gap, the labels, the ticks
        const double right = line;
        l.area = QRectF(left, top, std::max(20.0, size.width() - left - right), height);
        l.xStep = niceStep((l.samples.x1 - l.samples.x0) * l.xScale, l.area.width() / kXTickPx);
    };
    // Placed without a reserve at first, as a corner for the legend can only be judged against
    // curves in a placed area. If the legend moves below, the area is placed again and the mapping
    // changes with it.
    placeArea(0);
    if (captures_.isEmpty())
        return l;

    // The legend: in the plot's corner where it covers no curve; below the
    // plot when there is none, whole when the plot keeps most of the view's
    // height, else as one row of capture numbers.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetricsF bfm(bold);
    const double row = bfm.height() + 3;
    const QList<LegendLine> &lines = legendText();
    double width = 0;
    for (const LegendLine &line : lines)
        width = std::max(width, line.boldWidth);
    // The constants match drawLegend(): the text starts 12 pixels past the swatch's width with 2
    // left over at the right, and 3 pixels go above and below the rows. The widths are those of
    // the bold font, so the box fits whichever line has the focus.
    const QSizeF box(kSwatch + 14 + width, row * lines.size() + 6);
    int hidden = 0;
    l.legend = cachedLegendCorner(l, box, &hidden);
    const bool fits =
        box.width() <= l.area.width() - 2 * kLegendInset && box.height() <= l.area.height() - 2 * kLegendInset;
    if (hidden == 0 && fits)
        return l;

    l.legendBelow = true;
    double reserve = box.height() + kLegendGap;
    // In a view 300 pixels high with a line height of 16, top is 12.8 and bottom 42, so a reserve
    // above 300 - 12.8 - 42 - 135 = 110.2 switches to the compact form.
    if (size.height() - top - bottom - reserve < size.height() * 0.45) {
        l.legendCompact = true;
        const double available = std::max(1.0, belowPlot(size, 0).width() - 12);
        double x = 0;
        int rows = 1;
        // Counts rows with the same entry width and wrapping rule as drawLegend(); if the two
        // differed, entries would fall outside the reserved box. The first entry of a row is
        // placed even if it is too wide.
        for (const Capture &c : captures_) {
            const double entry = kSwatch + 6 + bfm.horizontalAdvance(QStringLiteral("#%1").arg(c.id)) + 12;
            if (x > 0 && x + entry > available) {
                ++rows;
                x = 0;
            }
            x += entry;
        }
        reserve = row * rows + 6 + kLegendGap;
    }
    placeArea(reserve);
    l.legend = belowPlot(size, reserve - kLegendGap);
    return l;
}

QRectF StepAnalysisView::belowPlot(QSize size, double height)
{
    // Across the view under the axis title, at the bottom.
    return {4, size.height() - height - 2, std::max(20.0, size.width() - 8.0), height};
}

QList<QPolygonF> StepAnalysisView::curvesOf(const Layout &l) const
{
    QList<QPolygonF> out;
    for (const Capture &c : captures_) {
        QPolygonF line;
        line.reserve(c.samples.size());
        for (int i = 0; i < c.samples.size(); ++i)
            line << l.pixel(i, c.samples.at(i));
        out << line;
    }
    return out;
}

QRectF StepAnalysisView::legendCorner(const Layout &l, QSizeF box, const QList<QPolygonF> &curves, int *hidden) const
{
    const double inset = kLegendInset;
    const QList<QPointF> corners{
        {l.area.right() - inset - box.width(), l.area.bottom() - inset - box.height()},
        {l.area.right() - inset - box.width(), l.area.top() + inset},
        {l.area.left() + inset, l.area.bottom() - inset - box.height()},
        {l.area.left() + inset, l.area.top() + inset},
    };
    QRectF best;
    // Only a lower count replaces the best, so at a tie the earlier corner in the list wins:
    // bottom right, top right, bottom left, top left. The count goes back through hidden, and
    // layout() decides by it.
    int fewest = -1;
    for (const QPointF &corner : corners) {
        const QRectF r(corner, box);
        const int n = crossings(r, curves);
        if (fewest < 0 || n < fewest) {
            fewest = n;
            best = r;
        }
    }
    if (hidden)
        *hidden = fewest;
    return best;
}

// Builds the caption lines once and lays each out in both weights, as the focus decides only at
// drawing time which one a line takes. The reference points into the cache and its content lasts
// until the next rebuild, which also empties the readings.
const QList<StepAnalysisView::LegendLine> &StepAnalysisView::legendText() const
{
    const LegendKey key{drawing_, baseline_, font()};
    if (key == legendKey_ && legendText_.size() == captures_.size())
        return legendText_;
    QFont bold = font();
    bold.setBold(true);
    const QFontMetricsF plainFm(font());
    const QFontMetricsF boldFm(bold);
    legendText_.clear();
    readings_.clear();
    for (const QString &text : legendLines(std::nullopt)) {
        LegendLine line;
        line.text = text;
        for (QStaticText *t : {&line.plain, &line.bold}) {
            t->setTextFormat(Qt::PlainText);
            t->setText(text);
        }
        line.plain.prepare(QTransform(), font());
        line.bold.prepare(QTransform(), bold);
        line.plainWidth = plainFm.horizontalAdvance(text);
        line.boldWidth = boldFm.horizontalAdvance(text);
        legendText_ << line;
    }
    legendKey_ = key;
    return legendText_;
}

const QStaticText &StepAnalysisView::readingText(const QString &text, bool bold) const
{
    // The readings change with the mouse, but a curve takes few values: the
    // ones seen lately stay laid out.
    const QString key = (bold ? QLatin1Char('b') : QLatin1Char('p')) + text;
    auto it = readings_.find(key);
    if (it != readings_.end())
        return *it;
    // Emptying at 512 entries bounds the cache. It happens before the insertion, so the new entry
    // survives, but a caller should use the reference before the next call.
    if (readings_.size() >= 512)
        readings_.clear();
    QStaticText t(text);
    t.setTextFormat(Qt::PlainText);
    return *readings_.insert(key, t);
}

QRectF StepAnalysisView::cachedLegendCorner(const Layout &l, QSizeF box, int *hidden) const
{
    // Keeps the last eight results, newest first. One would not do: with the legend in the plot, a
    // paint under the mouse asks twice, for the plain box and for the one widened by the readings.
    const CornerKey key{drawing_, l.area, l.samples, box};
    for (qsizetype i = 0; i < corners_.size(); ++i) {
        if (corners_.at(i).key == key) {
            // Copied before the move, which changes what index i refers to.
            const Corner found = corners_.at(i);
            corners_.move(i, 0);
            if (hidden)
                *hidden = found.hidden;
            return found.place;
        }
    }
    Corner c;
    c.key = key;
    c.place = legendCorner(l, box, curvesOf(l), &c.hidden);
    corners_.prepend(c);
    if (corners_.size() > 8)
        corners_.removeLast();
    if (hidden)
        *hidden = c.hidden;
    return c.place;
}

QStringList StepAnalysisView::legendLines(std::optional<double> cursorSample) const
{
    QStringList lines;
    for (const Capture &c : captures_) {
        QString text = captionOf(c);
        if (c.id == baseline_)
            text += tr("  baseline");
        if (c.id == best_)
            text += tr("  ★ best");
        if (cursorSample && !c.samples.isEmpty()) {
            // The cursor falls between samples, so the nearest one is taken: 12.6 gives sample 13.
            // Past the end of a shorter capture its last sample is used.
            const int i = std::clamp(int(std::lround(*cursorSample)), 0, int(c.samples.size()) - 1);
            text += QStringLiteral("   %1 A").arg(fixed(c.samples.at(i), 3));
        }
        lines << text;
    }
    return lines;
}

StepAnalysisView::Placement StepAnalysisView::placement() const
{
    // Draws into a throwaway image for the sake of placed_, which the drawing fills in. The size
    // is at least 1 x 1, since a painter cannot start on an empty image. The image's ratio is 1,
    // so on a denser screen this replaces the cached still layer and the next paint draws it
    // again.
    QImage scratch(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    render(p, size(), false);
    return placed_;
}

QRectF StepAnalysisView::plotArea() const
{
    return layout(size()).area;
}

StepAnalysisView::Range StepAnalysisView::range() const
{
    return layout(size()).axis();
}

QImage StepAnalysisView::image() const
{
    const qreal ratio = devicePixelRatioF();
    QImage out(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(kGround);
    QPainter p(&out);
    render(p, size(), false);
    return out;
}

void StepAnalysisView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    render(p, size(), true);
}

void StepAnalysisView::render(QPainter &p, QSize size, bool withCursor) const
{
    p.save();
    p.setFont(font());
    const Layout l = layout(size);
    // The labels' places are found as the still layer is drawn; the
    // legend's as it is drawn on top.
    placed_.legend = {};
    placed_.legendBelow = l.legendBelow;
    placed_.legendCompact = l.legendCompact;
    const QTransform &t = p.worldTransform();
    // A painter that scales or turns gets the drawing itself.
    if (t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy())) {
        // The cached image is used only under a plain shift by whole units, as other transforms
        // would resample it.
        const qreal ratio = p.device() ? p.device()->devicePixelRatio() : 1.0;
        p.drawImage(QPointF(0, 0), stillLayer(l, size, ratio));
    } else {
        drawStill(p, l, size);
    }
    if (captures_.isEmpty()) {
        p.restore();
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);

    std::optional<double> cursorSample;
    // cursor_ may lie outside the plot, as moves are recorded over the whole widget; only a
    // position in the area gives readings and a crosshair.
    const bool cursorIn = withCursor && cursor_ && l.area.contains(*cursor_);
    if (cursorIn)
        cursorSample = l.sampleAt(cursor_->x());
    // The legend goes before the cursor, so that the crosshair and the readout box lie on top of
    // it.
    drawLegend(p, l, cursorSample);
    if (cursorIn)
        drawCursor(p, l);
    p.restore();
}

const QImage &StepAnalysisView::stillLayer(const Layout &l, QSize size, qreal ratio) const
{
    const StillKey key{size, ratio, l.samples, font(), drawing_};
    // A reused image leaves placed_.labels as they are, so the labels' places are still those of
    // the drawing that made it.
    if (key == stillKey_ && !still_.isNull())
        return still_;
    // The new image's pixels are undefined until drawStill() fills the whole size.
    still_ = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
    still_.setDevicePixelRatio(ratio);
    QPainter p(&still_);
    p.setFont(font());
    drawStill(p, l, size);
    stillKey_ = key;
    return still_;
}

void StepAnalysisView::drawStill(QPainter &p, const Layout &l, QSize size) const
{
    p.save();
    // drawTag() keeps clear of the labels placed before it, so each drawing has to start with an
    // empty list.
    placed_.labels.clear();
    p.fillRect(QRect(QPoint(0, 0), size), kGround);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (captures_.isEmpty()) {
        // No scale without a curve to give it.
        p.setPen(QPen(kAxis, 1));
        p.drawRect(l.area);
        p.setPen(kText);
        p.drawText(l.area, Qt::AlignCenter | Qt::TextWordWrap,
                   tr("No capture shown.\nPress Start in Current Tuning, or tick a capture in the list."));
        p.restore();
        return;
    }
    drawGrid(p, l);
    // The order is the stacking: band and test currents under the curves, marks above them. The
    // clip keeps zoomed curves inside the area and ends before the axes, whose ticks and figures
    // lie outside it.
    p.save();
    p.setClipRect(l.area);
    drawBand(p, l);
    drawReferences(p, l);
    drawCurves(p, l);
    drawMarks(p, l);
    p.restore();
    drawAxes(p, l);
    p.restore();
}

void StepAnalysisView::drawGrid(QPainter &p, const Layout &l) const
{
    p.setPen(QPen(kGrid, 1));
    const Range axis = l.axis();
    // Ticks are in axis units and xPixel() takes samples, hence the division: with 0.05 ms per
    // sample, the line for 1 ms is at sample 20.
    for (const double x : ticks(axis.x0, axis.x1, l.xStep))
        p.drawLine(QPointF(l.xPixel(x / l.xScale), l.area.top()), QPointF(l.xPixel(x / l.xScale), l.area.bottom()));
    for (const double y : ticks(axis.y0, axis.y1, l.yStep))
        p.drawLine(QPointF(l.area.left(), l.yPixel(y)), QPointF(l.area.right(), l.yPixel(y)));
    p.setPen(QPen(kZero, 1));
    if (axis.y0 < 0 && axis.y1 > 0)
        p.drawLine(QPointF(l.area.left(), l.yPixel(0)), QPointF(l.area.right(), l.yPixel(0)));
}

void StepAnalysisView::drawBand(QPainter &p, const Layout &l) const
{
    const Capture *c = focused();
    if (!c || !c->metrics.problem.isEmpty())
        return;
    // Half the band's height is 2 % of the step, whichever way the step goes: from 0.5 A to 2.5 A
    // it is 0.04 A.
    const double half = kBand * std::fabs(c->metrics.reference - c->metrics.initialLevel);
    const double top = l.yPixel(c->iTest + half);
    const double bottom = l.yPixel(c->iTest - half);
    QColor fill = c->colour;
    fill.setAlpha(38);
    p.fillRect(QRectF(QPointF(l.area.left(), top), QPointF(l.area.right(), bottom)), fill);
    QColor edge = c->colour;
    edge.setAlpha(140);
    p.setPen(QPen(edge, 1, Qt::DotLine));
    p.drawLine(QPointF(l.area.left(), top), QPointF(l.area.right(), top));
    p.drawLine(QPointF(l.area.left(), bottom), QPointF(l.area.right(), bottom));
}

void StepAnalysisView::drawReferences(QPainter &p, const Layout &l) const
{
    // Captures with the same test current share one line and one label. The comparison is exact,
    // so 1.0 and 1.001 give two lines.
    QList<double> drawn;
    for (const Capture &c : captures_) {
        if (drawn.contains(c.iTest))
            continue;
        drawn << c.iTest;
        const double y = l.yPixel(c.iTest);
        p.setPen(QPen(kReference, 1.5, Qt::DashLine));
        p.drawLine(QPointF(l.area.left(), y), QPointF(l.area.right(), y));
        if (y < l.area.top() || y > l.area.bottom())
            continue; // zoomed off the line: no label for it at the edge
        const QString text = tr("I-test %1 A").arg(Numbers::shortest(c.iTest));
        const QFontMetricsF fm(p.font());
        drawTag(p, QPointF(l.area.right() - fm.horizontalAdvance(text) - 8, y - fm.height() - 5), text, kReference,
                l.area);
    }
}

void StepAnalysisView::drawCurves(QPainter &p, const Layout &l) const
{
    // The capture in focus goes last, on top of the others.
    QList<const Capture *> order;
    for (const Capture &c : captures_)
        if (c.id != focus_)
            order << &c;
    if (const Capture *f = focused())
        order << f;
    for (const Capture *c : order) {
        QPolygonF line;
        line.reserve(c->samples.size());
        for (int i = 0; i < c->samples.size(); ++i)
            line << l.pixel(i, c->samples.at(i));
        drawWide(p, line, c->colour, c->id == focus_ ? 2.5 : 1.6);
    }
}

void StepAnalysisView::drawMarks(QPainter &p, const Layout &l) const
{
    const Capture *c = focused();
    if (!c)
        return;
    const StepMetrics &m = c->metrics;
    const QFontMetricsF fm(p.font());
    const QColor ink = darker(c->colour);
    // Prefers ms and otherwise reads the samples without checking them, so callers have to test
    // samples.has() first.
    const auto duration = [&](const StepMetrics::Duration &d) {
        if (d.ms.has())
            return QStringLiteral("%1 ms").arg(fixed(*d.ms.value, 3));
        return tr("%1 samples").arg(fixed(*d.samples.value, 1));
    };

    if (!m.problem.isEmpty()) {
        drawTag(p, l.area.topLeft() + QPointF(6, 6), QStringLiteral("#%1: %2").arg(c->id).arg(m.problem), ink, l.area);
        return;
    }
    // Negative for a step downwards; the labels and the peak mark below switch sides by its sign.
    const double step = m.reference - m.initialLevel;

    // The onset: where the durations start.
    const double onsetX = l.xPixel(m.onsetAt);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPolygon(
        QPolygonF{{onsetX, l.area.bottom() - 7}, {onsetX - 4, l.area.bottom()}, {onsetX + 4, l.area.bottom()}});

    if (m.riseStart && m.riseTime.samples.has()) {
        // riseStart is a position on the sample axis and the rise time counts from it, while the
        // peak and settling times count from onsetAt. For a step from 0.5 A to 2.5 A the circles
        // sit at 0.7 A and 2.3 A.
        const QPointF from = l.pixel(*m.riseStart, m.initialLevel + 0.1 * step);
        const QPointF to = l.pixel(*m.riseStart + *m.riseTime.samples.value, m.initialLevel + 0.9 * step);
        p.setPen(QPen(ink, 1, Qt::DotLine));
        p.drawLine(QPointF(from.x(), to.y()), to);
        p.drawLine(from, QPointF(from.x(), to.y()));
        p.setPen(QPen(ink, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(from, 3.5, 3.5);
        p.drawEllipse(to, 3.5, 3.5);
        const double below = step >= 0 ? 6 : -fm.height() - 10;
        if (l.area.contains(to)) // a mark zoomed out of sight has no label
            drawTag(p, to + QPointF(8, below), tr("rise %1").arg(duration(m.riseTime)), ink, l.area);
    }

    if (m.peakTime.samples.has() && m.peak.has() && m.overshoot.has()) {
        const QPointF at = l.pixel(m.onsetAt + *m.peakTime.samples.value, *m.peak.value);
        // For an upward step dir is -1, and as pixels grow downwards the triangle stands 3 to 11
        // pixels above the peak, its tip towards the curve.
        const double dir = step >= 0 ? -1 : 1; // the mark sits beyond the peak
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(
            QPolygonF{{at.x(), at.y() + dir * 3}, {at.x() - 5, at.y() + dir * 11}, {at.x() + 5, at.y() + dir * 11}});
        const QString text = tr("peak %1 A, overshoot %2 %").arg(fixed(*m.peak.value, 3), fixed(*m.overshoot.value, 1));
        const double y = step >= 0 ? at.y() - fm.height() - 8 : at.y() + 8;
        if (l.area.contains(at))
            drawTag(p, QPointF(at.x() + 8, y), text, ink, l.area);
    }

    if (m.settling2.samples.has()) {
        const double x = l.xPixel(m.onsetAt + *m.settling2.samples.value);
        p.setPen(QPen(ink, 1.2, Qt::DashLine));
        p.drawLine(QPointF(x, l.area.top()), QPointF(x, l.area.bottom()));
        // On the side the curve comes from is where the legend tends to be.
        const double y = step >= 0 ? l.area.top() + 6 : l.area.bottom() - fm.height() - 12;
        if (x >= l.area.left() && x <= l.area.right())
            drawTag(p, QPointF(x + 6, y), tr("settled (2 %) %1").arg(duration(m.settling2)), ink, l.area);
    }
}

void StepAnalysisView::drawTag(QPainter &p, QPointF at, const QString &text, const QColor &colour,
                               const QRectF &bounds) const
{
    const QFontMetricsF fm(p.font());
    const double pad = 2;
    const QSizeF size(fm.horizontalAdvance(text) + 2 * pad, fm.height() + 2 * pad);
    // The inner maximum stops the clamp's upper limit from falling below the lower one when the
    // tag is larger than the bounds; the tag then starts at the left or top edge.
    const auto keptIn = [&](QPointF corner) {
        QRectF box(corner, size);
        box.moveLeft(std::clamp(box.left(), bounds.left(), std::max(bounds.left(), bounds.right() - box.width())));
        box.moveTop(std::clamp(box.top(), bounds.top(), std::max(bounds.top(), bounds.bottom() - box.height())));
        return box;
    };
    const auto covered = [&](const QRectF &box) {
        double area = 0;
        for (const QRectF &other : std::as_const(placed_.labels)) {
            const QRectF common = other.intersected(box);
            area += common.width() * common.height();
        }
        return area;
    };
    // Where it wants to be, else a line's height further down or up at a
    // time (zoomed in, the marks come close together), else where it
    // covers the least of the labels before it.
    QRectF best = keptIn(at);
    double least = covered(best);
    // With a font height of 16 the tag is 20 high, and the tries lie 21, 42 and so on up to 252
    // pixels away, below before above at each distance. Only a smaller overlap replaces the best,
    // so of equal places the first one tried wins. The break leaves the loop over directions; the
    // outer loop then ends because least is 0.
    for (int k = 1; least > 0 && k <= 12; ++k)
        for (const double dir : {1.0, -1.0}) {
            const QRectF box = keptIn(at + QPointF(0, dir * k * (size.height() + 1)));
            const double c = covered(box);
            if (c < least) {
                least = c;
                best = box;
                if (least <= 0)
                    break;
            }
        }
    placed_.labels << best;
    p.fillRect(best, QColor(255, 255, 255, 215));
    p.setPen(colour);
    p.drawText(best.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void StepAnalysisView::drawAxes(QPainter &p, const Layout &l) const
{
    const QFontMetricsF fm(p.font());
    const Range axis = l.axis();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(kAxis, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(l.area);
    p.setPen(kText);

    const int xDecimals = decimalsFor(l.xStep);
    for (const double x : ticks(axis.x0, axis.x1, l.xStep)) {
        const double px = l.xPixel(x / l.xScale);
        p.drawLine(QPointF(px, l.area.bottom()), QPointF(px, l.area.bottom() + 4));
        const QString text = fixed(x, xDecimals);
        const double w = fm.horizontalAdvance(text);
        p.drawText(QPointF(px - w / 2, l.area.bottom() + 5 + fm.ascent()), text);
    }
    const int yDecimals = decimalsFor(l.yStep);
    for (const double y : ticks(axis.y0, axis.y1, l.yStep)) {
        const double py = l.yPixel(y);
        p.drawLine(QPointF(l.area.left() - 4, py), QPointF(l.area.left(), py));
        const QString text = fixed(y, yDecimals);
        p.drawText(QPointF(l.area.left() - 6 - fm.horizontalAdvance(text), py + fm.ascent() / 2 - 1), text);
    }

    const QString xTitle = l.ms ? tr("Time (ms)") : tr("Time (samples)");
    p.drawText(QRectF(l.area.left(), l.area.bottom() + 5 + fm.height(), l.area.width(), fm.height() + 4),
               Qt::AlignHCenter | Qt::AlignVCenter, xTitle);
    p.save();
    // After the turn by -90 degrees, local x runs up the view and local y to the right. The text
    // rectangle is therefore as wide as the plot is high, and its height takes up one line's width
    // from x = 2.
    p.translate(2, l.area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-l.area.height() / 2, 0, l.area.height(), fm.height()), Qt::AlignCenter, tr("Current (A)"));
    p.restore();
    p.setRenderHint(QPainter::Antialiasing, true);
}

void StepAnalysisView::drawLegend(QPainter &p, const Layout &l, std::optional<double> cursorSample) const
{
    QFont bold = p.font();
    bold.setBold(true);
    const QFontMetricsF fm(bold);
    const QFontMetricsF plainFm(p.font());
    const double row = fm.height() + 3;
    const QList<LegendLine> &texts = legendText();
    // Under the mouse each line gets the curve's current there.
    QStringList readings;
    if (cursorSample) {
        for (const Capture &c : captures_) {
            QString reading;
            if (!c.samples.isEmpty()) {
                const int i = std::clamp(int(std::lround(*cursorSample)), 0, int(c.samples.size()) - 1);
                reading = QStringLiteral("   %1 A").arg(fixed(c.samples.at(i), 3));
            }
            // An entry is added even for a capture without samples, so that readings and captures
            // keep the same index.
            readings << reading;
        }
    }

    QRectF box = l.legend;
    if (!l.legendBelow && cursorSample) {
        // Inside the plot: the corner that covers no curve, found again
        // when the mouse's readings widen the lines.
        double width = 0;
        for (int i = 0; i < texts.size(); ++i)
            width = std::max(width, texts.at(i).boldWidth + fm.horizontalAdvance(readings.value(i)));
        // The count of covered segments is not asked for: the layout is settled by now, so the
        // corner that covers least is taken even if it is not clear.
        box = cachedLegendCorner(l, QSizeF(kSwatch + 14 + width, row * texts.size() + 6), nullptr);
    }
    placed_.legend = box;

    p.setPen(QPen(kAxis, 1));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(box);
    if (l.legendCompact) {
        // One entry per capture, its colour and number, in rows.
        double x = box.left() + 6;
        double y = box.top() + 3 + row / 2;
        for (const Capture &c : captures_) {
            const QString text = QStringLiteral("#%1").arg(c.id);
            const double entry = kSwatch + 6 + fm.horizontalAdvance(text) + 12;
            if (x > box.left() + 6 && x + entry > box.right() - 6) {
                x = box.left() + 6;
                y += row;
            }
            p.setPen(QPen(c.colour, c.id == focus_ ? 3 : 2));
            p.drawLine(QPointF(x, y), QPointF(x + kSwatch, y));
            p.setFont(c.id == focus_ ? bold : font());
            p.setPen(kText);
            p.drawText(QRectF(x + kSwatch + 6, y - row / 2, entry - kSwatch - 6, row), Qt::AlignLeft | Qt::AlignVCenter,
                       text);
            x += entry;
        }
        p.setFont(font());
        return;
    }
    const double textWidth = std::max(10.0, box.width() - kSwatch - 14);
    for (int i = 0; i < captures_.size() && i < texts.size(); ++i) {
        const Capture &c = captures_.at(i);
        const bool inFocus = c.id == focus_;
        const double y = box.top() + 3 + row * i + row / 2;
        p.setPen(QPen(c.colour, inFocus ? 3 : 2));
        p.drawLine(QPointF(box.left() + 6, y), QPointF(box.left() + 6 + kSwatch, y));
        p.setFont(inFocus ? bold : font());
        p.setPen(kText);
        const LegendLine &line = texts.at(i);
        const QFontMetricsF &lineFm = inFocus ? fm : plainFm;
        const QString reading = readings.value(i);
        const double captionWidth = inFocus ? line.boldWidth : line.plainWidth;
        const double readingWidth = reading.isEmpty() ? 0 : lineFm.horizontalAdvance(reading);
        const QRectF place(box.left() + kSwatch + 12, y - row / 2, textWidth + 2, row);
        if (captionWidth + readingWidth <= textWidth) {
            // Laid out once: only the reading is new as the mouse moves.
            const QPointF at(place.left(), y - lineFm.height() / 2);
            // drawStaticText() takes the upper left corner, not the baseline, hence the half line
            // height in the position.
            p.drawStaticText(at, inFocus ? line.bold : line.plain);
            if (!reading.isEmpty())
                p.drawStaticText(at + QPointF(captionWidth, 0), readingText(reading, inFocus));
        } else {
            // Static text cannot be shortened, so a line that does not fit is joined with its
            // reading and elided as a whole. A legend below the plot does not widen for the
            // readings, so long lines can end up here.
            const QString text = lineFm.elidedText(line.text + reading, Qt::ElideRight, textWidth);
            p.drawText(place, Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    p.setFont(font());
}

QString StepAnalysisView::readoutAt(const Layout &l, QPointF at) const
{
    if (!l.area.contains(at))
        return {};
    const Range axis = l.axis();
    const double x = axis.x0 + (at.x() - l.area.left()) / l.area.width() * (axis.x1 - axis.x0);
    const double amps = l.ampsAt(at.y());
    // As many decimals as one pixel can tell apart: 10 ms over 500 pixels is 0.02 ms per pixel and
    // gives two.
    const int xDecimals = decimalsFor((axis.x1 - axis.x0) / l.area.width());
    const int yDecimals = decimalsFor((axis.y1 - axis.y0) / l.area.height());
    const long sample = std::lround(l.sampleAt(at.x()));
    const QString time = l.ms ? tr("t %1 ms  (sample %2)").arg(fixed(x, xDecimals)).arg(sample)
                              : tr("sample %1").arg(fixed(x, std::max(0, xDecimals)));
    return time + QLatin1Char('\n') + tr("I %1 A").arg(fixed(amps, yDecimals));
}

QString StepAnalysisView::readout() const
{
    return cursor_ ? readoutAt(layout(size()), *cursor_) : QString();
}

void StepAnalysisView::drawCursor(QPainter &p, const Layout &l) const
{
    const QPointF at = *cursor_;
    p.setRenderHint(QPainter::Antialiasing, false);
    if (dragFrom_) {
        p.setPen(QPen(kAxis, 1, Qt::DashLine));
        p.setBrush(QColor(80, 120, 200, 30));
        p.drawRect(QRectF(*dragFrom_, at).normalized());
    }
    p.setPen(QPen(kCrosshair, 1, Qt::DashLine));
    p.drawLine(QPointF(at.x(), l.area.top()), QPointF(at.x(), l.area.bottom()));
    p.drawLine(QPointF(l.area.left(), at.y()), QPointF(l.area.right(), at.y()));
    p.setRenderHint(QPainter::Antialiasing, true);

    const QStringList lines = readoutAt(l, at).split(QLatin1Char('\n'));
    const QFontMetricsF fm(p.font());
    double width = 0;
    for (const QString &s : lines)
        width = std::max(width, fm.horizontalAdvance(s));
    QRectF box(0, 0, width + 10, fm.height() * lines.size() + 6);
    // Below right of the pointer, turned to the other side near an edge.
    box.moveTopLeft(at + QPointF(14, 14));
    // Each direction is decided on its own: in the bottom right corner the box lies above and to
    // the left of the pointer.
    if (box.right() > l.area.right())
        box.moveRight(at.x() - 14);
    if (box.bottom() > l.area.bottom())
        box.moveBottom(at.y() - 14);
    p.setPen(QPen(kAxis, 1));
    p.setBrush(QColor(255, 255, 240, 240));
    p.drawRect(box);
    p.setPen(kText);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(box.left() + 5, box.top() + 3 + fm.ascent() + fm.height() * i), lines.at(i));
}

void StepAnalysisView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        zooms_.clear();
        update();
    } else if (event->button() == Qt::LeftButton && plotArea().contains(event->position())) {
        dragFrom_ = event->position();
    }
}

void StepAnalysisView::mouseMoveEvent(QMouseEvent *event)
{
    cursor_ = event->position();
    update();
}

void StepAnalysisView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dragFrom_)
        return;
    const Layout l = layout(size());
    // Clamped to the plot, so that the new range stays within the one shown even when the button
    // is let go outside.
    const QPointF to(std::clamp(event->position().x(), l.area.left(), l.area.right()),
                     std::clamp(event->position().y(), l.area.top(), l.area.bottom()));
    const QRectF drag = QRectF(*dragFrom_, to).normalized();
    dragFrom_.reset();
    // Both sides must reach 6 pixels; a long but flat drag counts as a click and takes back one
    // zoom. Pixels grow downwards, so the drag's bottom gives the lower current.
    if (drag.width() >= kMinDragPx && drag.height() >= kMinDragPx)
        zooms_ << Range{l.sampleAt(drag.left()), l.sampleAt(drag.right()), l.ampsAt(drag.bottom()),
                        l.ampsAt(drag.top())};
    else if (!zooms_.isEmpty())
        zooms_.removeLast();
    update();
}

void StepAnalysisView::wheelEvent(QWheelEvent *event)
{
    const Layout l = layout(size());
    const QPointF at = event->position();
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0 || !l.area.contains(at) || captures_.isEmpty())
        return;
    // Each notch narrows (or widens) the time span by a fifth about the
    // pointer, within the whole capture; the current keeps its scale.
    const Range full = fullRange();
    Range r = l.samples;
    const double pivot = l.sampleAt(at.x());
    const double factor = std::pow(0.8, steps);
    const double span = std::clamp((r.x1 - r.x0) * factor, kMinZoomSamples, full.x1 - full.x0);
    // The pointer keeps its share of the width, so the sample under it stays put. Showing 0 to 100
    // with the pointer at 25, one notch gives a span of 80 and x0 = 25 - 0.25 * 80 = 5, so 5 to 85
    // is shown. At the ends of the capture the clamp shifts the span instead, and that sample
    // moves.
    const double share = (pivot - r.x0) / (r.x1 - r.x0);
    r.x0 = std::clamp(pivot - share * span, full.x0, full.x1 - span);
    r.x1 = r.x0 + span;
    // The wheel changes the top zoom in place, so one click takes back a run of notches together
    // with the drag zoom they started from.
    if (zooms_.isEmpty())
        zooms_ << r;
    else
        zooms_.last() = r;
    event->accept();
    update();
}

void StepAnalysisView::leaveEvent(QEvent *)
{
    // Without a drag start, a later release of the button changes no zoom.
    cursor_.reset();
    dragFrom_.reset();
    update();
}
