#include "faults/Shapes.h"

#include <QPainter>

CircleShape::CircleShape(QWidget *parent) : QWidget(parent) {}

void CircleShape::setFillColor(const QColor &color)
{
    if (color == fill_)
        return;
    fill_ = color;
    update();
}

void CircleShape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Raster operations work on whole pixels, so the fill is not smoothed;
    // the outline drawn over it hides its stepped edge.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawEllipse(circle);

    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
}

LineShape::LineShape(QWidget *parent) : QWidget(parent) {}

void LineShape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}
