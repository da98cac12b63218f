#pragma once

#include <QImage>
#include <QVector>
#include <QWidget>
#include <array>
#include <functional>

// The step-response plot: a fixed grid bitmap with the captured curve, the
// zero line, the reference line at the test current and, while the left
// button drags, the selection rectangle. Views stack up to 16 deep: a drag
// zooms into its rectangle, a left click steps back, a right click returns
// to the full view. What is drawn stays on a canvas between repaints and is
// only renewed by redraw(), which the window's timer calls.
class StepPlot : public QWidget
{
    Q_OBJECT
public:
    // One view: Top and Height in amperes (Height negative, the bottom edge
    // is Top + Height), Left and Width in sample steps.
    struct View {
        float top = 0;
        qint16 left = 0;
        float height = 0;
        qint16 width = 0;
        bool operator==(const View &) const = default;
    };
    // A position in plot units: x in samples, y in amperes.
    struct Point {
        float x = 0;
        float y = 0;
    };

    static constexpr int Levels = 16;
    static constexpr int TopLevel = Levels - 1;
    // A release nearer than this to the press, in either direction, is a click.
    static constexpr float MinDragSamples = 5.0f;
    static constexpr float MinDragAmps = 0.005f;
    static constexpr int PixelWidth = 437;
    static constexpr int PixelHeight = 206;

    explicit StepPlot(QWidget *parent = nullptr);

    // A new capture: the full view spans three times the test current above
    // and below zero (0.2 A when that is 0) and is applied at once; samples
    // are in amperes.
    void setCapture(float iTest, const QVector<float> &samples);
    // Clears the canvas to the grid and draws the view at the current level
    // with the reference line at iTest. Does nothing while minimised.
    void redraw(float iTest);
    // Mouse input is taken only while this answers true.
    void setMouseGate(std::function<bool()> accept) { gate_ = std::move(accept); }

    int viewLevel() const { return level_; }
    View view(int level) const { return stack_.at(size_t(level)); }
    bool dragging() const { return dragging_; }
    Point selStart() const { return selStart_; }
    Point selEnd() const { return selEnd_; }
    int sampleCount() const { return sampleCount_; }
    float fullTop() const { return fullTop_; }
    const QVector<float> &samples() const { return samples_; }
    const QImage &canvas() const { return canvas_; }

    // The scale applied to the plot: set by a capture and by each redraw.
    // Before the first capture there is none, and positions are in twips
    // from the top-left corner.
    Point toPlot(QPointF pixel) const;
    QPoint toPixel(Point p) const;

    // The grid bitmap: 455 x 211, of which the plot shows the top-left 437 x 206.
    static QImage background();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool accepting() const { return !gate_ || gate_(); }
    bool minimised() const;
    void zoomTo(Point end);

    std::array<View, Levels> stack_{};
    int level_ = 0;
    View applied_{};
    bool scaled_ = false;
    QVector<float> samples_;
    int sampleCount_ = 0;
    float fullTop_ = 0;
    Point selStart_;
    Point selEnd_;
    bool dragging_ = false;
    int curvePenWidth_ = 1; // the curve takes the width the previous redraw left
    QImage background_;
    QImage canvas_;
    std::function<bool()> gate_;
};
