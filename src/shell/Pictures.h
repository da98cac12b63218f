#pragma once

#include <QIcon>
#include <QImage>
#include <QProxyStyle>
#include <QString>

// The pictures the main window shows at its first paint, read without
// letting Qt ask every image plugin whether it knows the format: with the
// format left to detection, each read loads all of them (and with them the
// SVG and JPEG libraries) before anything is on screen.
namespace Pictures
{
// One of the program's icons (resources/icons, rendered as PNGs at the
// sizes the window and toolbar take at 1x to 2x).
QIcon icon(const QString &name);

// The picture in `path`, in the format the screen takes as it is: read as
// a BMP first, and by detection if it is not one (a distributor may replace
// the file). Null when it cannot be read; `error` then says why.
QImage background(const QString &path, QString *error = nullptr);
} // namespace Pictures

// The application's style, with the toolbar and menu bar extension arrows
// read as above. The menu bar asks for them when it is made, and the style
// would read them by detection: that alone loads every image plugin before
// the main window can paint. Everything else is the platform's style.
class PlainIconStyle final : public QProxyStyle
{
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
