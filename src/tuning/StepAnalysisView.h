#pragma once

#include "tuning/CaptureHistory.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QStaticText>
#include <QWidget>
#include <optional>

// The analysis plot of step captures: each shown capture over time in its
// colour, with labelled axes (current in A; time in ms when every capture
// shown has the same known sample period, else in samples), a legend, the
// reference line at the test current and, for the capture in focus, the 2 %
// band around the reference and marks at the rise (10 % and 90 %), the peak
// and the settling point. Under the mouse a crosshair reads out the time and
// current, and the legend gives each curve's current at that time.
//
// The vertical scale fits the curves, so overshoot and ringing fill the
// view. Drag a rectangle with the left button to zoom into it; a left click
// steps one zoom back, a right click returns to the whole capture (as on the
// Current Tuning plot). The wheel narrows or widens the time span about the
// pointer.
class StepAnalysisView : public QWidget
{
    Q_OBJECT
public:
    // What the plot area shows: x in the axis' unit (ms or samples), y in amperes.
    struct Range {
        double x0 = 0;
        double x1 = 1;
        double y0 = 0;
        double y1 = 1;
        bool operator==(const Range &) const = default;
    };

    explicit StepAnalysisView(QWidget *parent = nullptr);

    // The captures to draw, oldest first (copied); `focus` gets the band and
    // the marks (0: none); `baseline` is named so in the legend.
    void setCaptures(const QList<Capture> &captures, int focus, int baseline);
    const QList<Capture> &captures() const { return captures_; }
    // The best capture of the session, marked "★ best" in the legend; 0: none.
    void setBest(int id);
    int best() const { return best_; }
    int focus() const { return focus_; }

    // The view as drawn, without the mouse's crosshair and readout: the
    // widget's size at its device pixel ratio.
    QImage image() const;
    // Draws the view into a device of `size` (logical pixels).
    void render(QPainter &painter, QSize size, bool withCursor) const;

    // The plot area in widget pixels and what it shows, at the widget's size.
    QRectF plotArea() const;
    Range range() const;
    // True when the time axis is in ms; its sample period then.
    std::optional<double> axisPeriodMs() const;
    // The readout under the mouse ("t 0.840 ms  (sample 42)\nI 2.281 A"),
    // empty when the mouse is off the plot area.
    QString readout() const;
    int zoomDepth() const { return int(zooms_.size()); }

    // Where the texts went at the widget's size, as drawn without the mouse:
    // the marks' and reference lines' labels (never over one another), and
    // the legend, which sits in the plot's corner that hides no curve, or
    // below the plot when every corner would (compact, one row of capture
    // numbers, when the view is too low for the whole legend there).
    struct Placement {
        QList<QRectF> labels;
        QRectF legend;
        bool legendBelow = false;
        bool legendCompact = false;
    };
    Placement placement() const;

    QSize sizeHint() const override { return {640, 400}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Layout;
    Layout layout(QSize size) const;
    Range fullRange() const;
    const Capture *focused() const;

    // What does not follow the mouse: the ground, grid, band, reference
    // lines, curves, marks and axes. Kept as an image for as long as the
    // captures, the zoom, the size, the font and the pixel ratio stay.
    void drawStill(QPainter &p, const Layout &l, QSize size) const;
    const QImage &stillLayer(const Layout &l, QSize size, qreal ratio) const;
    void drawGrid(QPainter &p, const Layout &l) const;
    void drawBand(QPainter &p, const Layout &l) const;
    void drawReferences(QPainter &p, const Layout &l) const;
    void drawCurves(QPainter &p, const Layout &l) const;
    void drawMarks(QPainter &p, const Layout &l) const;
    void drawAxes(QPainter &p, const Layout &l) const;
    void drawLegend(QPainter &p, const Layout &l, std::optional<double> cursorSample) const;
    void drawCursor(QPainter &p, const Layout &l) const;
    // A label with a white backing near `at`, inside `bounds`, moved off
    // the labels drawn before it in this pass.
    void drawTag(QPainter &p, QPointF at, const QString &text, const QColor &colour, const QRectF &bounds) const;
    QStringList legendLines(std::optional<double> cursorSample) const;
    // The legend's captions, laid out once per capture set and font: each
    // capture's line in the plain and in the bold font, with its widths.
    // Only the readings under the mouse are laid out as the mouse moves.
    struct LegendLine {
        QString text;
        QStaticText plain;
        QStaticText bold;
        double plainWidth = 0;
        double boldWidth = 0;
    };
    const QList<LegendLine> &legendText() const;
    // The reading under the mouse as laid out text (kept for the few values
    // a curve takes).
    const QStaticText &readingText(const QString &text, bool bold) const;
    // legendCorner() for the layout's curves, kept for as long as the curves,
    // the plot area and the box stay.
    QRectF cachedLegendCorner(const Layout &l, QSizeF box, int *hidden) const;
    // The curves in widget pixels.
    QList<QPolygonF> curvesOf(const Layout &l) const;
    // The plot's corner where a legend of `box` covers the fewest curve
    // segments (`hidden`: how many).
    QRectF legendCorner(const Layout &l, QSizeF box, const QList<QPolygonF> &curves, int *hidden) const;
    // The legend's place below the plot, `height` high, in a view of `size`.
    static QRectF belowPlot(QSize size, double height);
    QString readoutAt(const Layout &l, QPointF at) const;

    QList<Capture> captures_;
    int focus_ = 0;
    int baseline_ = 0;
    int best_ = 0;
    QList<Range> zooms_;
    std::optional<QPointF> cursor_;
    std::optional<QPointF> dragFrom_;
    mutable Placement placed_; // of the last pass of render()

    // The still layer and what it was drawn for.
    struct StillKey {
        QSize size;
        qreal ratio = 0;
        Range samples;
        QFont font;
        quint64 drawing = 0;
        bool operator==(const StillKey &) const = default;
    };
    quint64 drawing_ = 1; // changes with what the curves, band and marks show
    mutable StillKey stillKey_;
    mutable QImage still_;

    struct LegendKey {
        quint64 drawing = 0;
        int baseline = 0;
        QFont font;
        bool operator==(const LegendKey &) const = default;
    };
    mutable LegendKey legendKey_;
    mutable QList<LegendLine> legendText_;
    mutable QHash<QString, QStaticText> readings_;
    struct CornerKey {
        quint64 drawing = 0;
        QRectF area;
        Range samples;
        QSizeF box;
        bool operator==(const CornerKey &) const = default;
    };
    struct Corner {
        CornerKey key;
        QRectF place;
        int hidden = 0;
    };
    mutable QList<Corner> corners_; // a few, the latest first
};
