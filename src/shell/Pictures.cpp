#include "shell/Pictures.h"

#include <QImageReader>
#include <QPixmap>
#include <QStyleOption>
#include <QWidget>

namespace
{
QImage readAs(const QString &path, const char *format, QString *error)
{
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = reader.errorString();
    return image;
}
} // namespace

QIcon Pictures::icon(const QString &name)
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        const QImage image = readAs(QStringLiteral(":/icons/png/%1-%2.png").arg(name).arg(size), "png", nullptr);
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QImage Pictures::background(const QString &path, QString *error)
{
    QImage image = readAs(path, "bmp", nullptr);
    if (image.isNull()) {
        QImageReader reader(path);
        image = reader.read();
        if (image.isNull() && error)
            *error = reader.errorString();
    }
    // Scaled to the workspace at every resize: an opaque 32-bit picture
    // scales several times faster than an indexed one, and becomes a pixmap
    // without another conversion.
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

QIcon PlainIconStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    const bool horizontal = icon == SP_ToolBarHorizontalExtensionButton;
    if (!horizontal && icon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    const bool rtl =
        (option ? option->direction : (widget ? widget->layoutDirection() : Qt::LeftToRight)) == Qt::RightToLeft;
    // The pictures the platform's style draws these arrows with.
    const QString name = horizontal ? QStringLiteral("toolbar-ext-h%1-%2.png").arg(rtl ? "-rtl" : "")
                                    : QStringLiteral("toolbar-ext-v-%2.png");
    static constexpr int kWide[] = {8, 16, 32};
    static constexpr int kTall[] = {5, 10, 20};
    QIcon arrows;
    for (const int size : horizontal ? kWide : kTall) {
        const QImage image =
            readAs(QStringLiteral(":/qt-project.org/styles/commonstyle/images/") + name.arg(size), "png", nullptr);
        if (!image.isNull())
            arrows.addPixmap(QPixmap::fromImage(image));
    }
    // Where Qt keeps them elsewhere, its own way is slower but right.
    return arrows.isNull() ? QProxyStyle::standardIcon(icon, option, widget) : arrows;
}
