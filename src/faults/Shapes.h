#pragma once

#include <QColor>
#include <QWidget>

// A round indicator lamp. Its fill is drawn in mask mode: the colour is ANDed
// bit by bit with whatever lies beneath, so a lamp over a label or the window
// background takes on a tint of it, the way the drive's fault panel has always
// looked. The black outline is black over anything, so it is drawn normally
// (and smoothed).
class CircleShape : public QWidget
{
    Q_OBJECT
public:
    explicit CircleShape(QWidget *parent = nullptr);

    QColor fillColor() const { return fill_; }
    void setFillColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor fill_{0, 255, 0};
};

// A one-pixel separator line, horizontal or vertical by its geometry.
class LineShape : public QWidget
{
    Q_OBJECT
public:
    explicit LineShape(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
