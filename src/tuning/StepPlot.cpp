/*
 * Draws one current capture into an off-screen image and lets the mouse zoom into it through a
 * stack of views, level 0 being the whole capture. setCapture() resets the stack and redraw()
 * paints the view at the current level, while paintEvent() only copies the finished image to the
 * screen. The mouse handlers change the level and the selection but paint nothing, so their effect
 * shows at the next redraw(). Mouse positions are converted with the view last applied, which
 * keeps them in step with the picture on screen.
 */
#include "tuning/StepPlot.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace
{
const QColor kFrameOuter(0, 0, 0);
const QColor kFrameInner(128, 128, 128);
const QColor kGridVertical(128, 128, 128);
const QColor kGridHorizontal(107, 145, 148);
const QColor kGround(236, 233, 216);
const QColor kCurve(28, 249, 105);
const QColor kSelection(23, 32, 3);
const QColor kZeroLine(39, 20, 100);
const QColor kReference(243, 81, 33);
constexpr int kBitmapWidth = 455;
constexpr int kBitmapHeight = 211;
constexpr int kTwipsPerPixel = 15;

// Pixel of a fraction of the way across `span` pixels. The ratio is taken in
// double first so that the middle of a symmetric view is exactly half way and
// lands on the same pixel row as the middle grid line.
int pixelAt(double ratio, int span)
{
    return int(std::floor(ratio * (span - 1) + 0.5));
}

qint16 toInt16(float v)
{
    // Clamped before the cast, because converting an out-of-range float to a 16-bit integer is
    // undefined.
    return qint16(std::clamp(std::nearbyint(v), -32768.0f, 32767.0f));
}
} // namespace

StepPlot::StepPlot(QWidget *parent) : QWidget(parent), background_(background())
{
    setFixedSize(PixelWidth, PixelHeight);
    // paintEvent() covers the whole widget with the canvas, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves with no button down end a drag, so they must arrive too.
    setMouseTracking(true);
    canvas_ = QImage(PixelWidth, PixelHeight, QImage::Format_RGB32);
    QPainter(&canvas_).drawImage(0, 0, background_);
}

QImage StepPlot::background()
{
    QImage img(kBitmapWidth, kBitmapHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    const int w = PixelWidth;
    const int h = PixelHeight;
    p.fillRect(0, 0, w, h, kFrameOuter);
    p.fillRect(1, 1, w - 2, h - 2, kFrameInner);
    p.fillRect(2, 2, w - 4, h - 4, kGround);
    for (int q = 1; q < 4; ++q) {
        const int x = pixelAt(q / 4.0, w);
        p.fillRect(x, 2, 1, h - 4, kGridVertical);
    }
    for (int q = 1; q < 4; ++q) {
        const int y = pixelAt(q / 4.0, h);
        p.fillRect(2, y, w - 4, 1, kGridHorizontal);
    }
    return img;
}

void StepPlot::setCapture(float iTest, const QVector<float> &samples)
{
    fullTop_ = iTest * 3.0f;
    // A zero test current would give a view of no height, which toPixel() cannot scale.
    if (fullTop_ == 0.0f)
        fullTop_ = 0.2f;
    sampleCount_ = int(samples.size());
    level_ = 0;
    // Height is negative because pixel rows count downwards while amperes count upwards: a test
    // current of 2 A gives top 6 and height -12, so the view runs from 6 A down to -6 A. Width is
    // the last sample index, one less than the count.
    stack_[0] = View{fullTop_, 0, -2.0f * fullTop_, qint16(sampleCount_ - 1)};
    applied_ = stack_[0];
    scaled_ = true;
    samples_ = samples;
}

StepPlot::Point StepPlot::toPlot(QPointF pixel) const
{
    if (!scaled_)
        return {float(pixel.x() * kTwipsPerPixel), float(pixel.y() * kTwipsPerPixel)};
    return {applied_.left + float(pixel.x()) / float(PixelWidth - 1) * applied_.width,
            applied_.top + float(pixel.y()) / float(PixelHeight - 1) * applied_.height};
}

QPoint StepPlot::toPixel(Point p) const
{
    // A capture of a single sample has a view of width 0; the fallback avoids dividing by it.
    if (!scaled_ || applied_.width == 0 || applied_.height == 0.0f)
        return {int(p.x / kTwipsPerPixel), int(p.y / kTwipsPerPixel)};
    return {pixelAt((double(p.x) - applied_.left) / applied_.width, PixelWidth),
            pixelAt((double(p.y) - double(applied_.top)) / double(applied_.height), PixelHeight)};
}

bool StepPlot::minimised() const
{
    // Only a window carries the minimised state, so the parents are searched as well.
    for (const QWidget *w = this; w; w = w->parentWidget())
        if (w->isMinimized())
            return true;
    return false;
}

void StepPlot::redraw(float iTest)
{
    if (minimised())
        return;
    QPainter p(&canvas_);
    p.drawImage(0, 0, background_);
    // Must come before any toPixel() call below, since that scales by applied_.
    applied_ = stack_[size_t(level_)];
    scaled_ = true;
    const int left = std::max<int>(applied_.left, 0);
    const int right = std::min<int>(applied_.left + applied_.width, sampleCount_ - 1);

    // A line needs two samples; this also skips an empty capture, where right is -1.
    if (right > left) {
        QPolygon curve;
        curve.reserve(right - left + 1);
        for (int i = left; i <= right; ++i)
            curve << toPixel({float(i), samples_[i]});
        p.setPen(QPen(kCurve, curvePenWidth_, Qt::SolidLine));
        p.drawPolyline(curve);
    }
    if (dragging_) {
        p.setPen(QPen(kSelection, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // Normalized because a drag up or to the left gives a negative size.
        p.drawRect(QRect(toPixel(selStart_), toPixel(selEnd_)).normalized());
    }
    const float edgeL = applied_.left;
    const float edgeR = float(applied_.left + applied_.width);
    p.setPen(QPen(kZeroLine, 1, Qt::SolidLine));
    p.drawLine(toPixel({edgeL, 0.0f}), toPixel({edgeR, 0.0f}));
    p.setPen(QPen(kReference, 1, Qt::SolidLine));
    p.drawLine(toPixel({edgeL, iTest}), toPixel({edgeR, iTest}));
    // Takes effect from the next redraw; the curve above was drawn with the earlier width.
    curvePenWidth_ = 2;
    p.end();
    update();
}

void StepPlot::paintEvent(QPaintEvent *)
{
    QPainter(this).drawImage(0, 0, canvas_);
}

void StepPlot::mousePressEvent(QMouseEvent *event)
{
    if (!accepting())
        return;
    if (event->button() == Qt::LeftButton) {
        if (level_ < TopLevel)
            selStart_ = toPlot(event->position());
    } else if (event->button() == Qt::RightButton) {
        // A right click drops every zoom at once.
        level_ = 0;
    }
}

void StepPlot::mouseMoveEvent(QMouseEvent *event)
{
    if (!accepting())
        return;
    if (event->buttons() == Qt::NoButton) {
        dragging_ = false;
    } else if (event->buttons() == Qt::LeftButton) {
        dragging_ = true;
        selEnd_ = toPlot(event->position());
    }
}

void StepPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (!accepting() || event->button() != Qt::LeftButton)
        return;
    // At the deepest level a left release steps back one view instead of zooming, which also keeps
    // zoomTo() from writing past TopLevel.
    if (level_ == TopLevel) {
        level_ = TopLevel - 1;
        return;
    }
    zoomTo(toPlot(event->position()));
}

void StepPlot::zoomTo(Point end)
{
    // The release point is held to the view the drag started in; the press
    // point already lies inside it.
    const View &cur = stack_[size_t(level_)];
    const float left = cur.left;
    const float right = float(cur.left + cur.width);
    const float bottom = cur.top + cur.height;
    const float x1 = end.x >= right ? right : (end.x <= left ? left : end.x);
    const float y1 = end.y <= bottom ? bottom : (end.y >= cur.top ? cur.top : end.y);
    selEnd_ = {x1, y1};

    // The drag must be large enough in both directions; a plain click or a thin drag steps out one
    // level instead.
    if (std::fabs(selStart_.x - x1) >= MinDragSamples && std::fabs(selStart_.y - y1) >= MinDragAmps) {
        View next;
        next.width = toInt16(std::fabs(x1 - selStart_.x));
        next.left = toInt16(std::min(selStart_.x, x1));
        next.height = -std::fabs(y1 - selStart_.y);
        next.top = std::max(selStart_.y, y1);
        if (sampleCount_ > 0) {
            // Both ends rounded half to even can together reach one sample
            // past the last (3.5 -> 4 and 195.5 -> 196): narrow by that one.
            next.left = qint16(std::clamp<int>(next.left, 0, sampleCount_ - 1));
            next.width = qint16(std::min<int>(next.width, sampleCount_ - 1 - next.left));
        }
        // The views below stay on the stack, so stepping out finds them unchanged.
        stack_[size_t(++level_)] = next;
    } else if (level_ > 0) {
        --level_;
    }
}
