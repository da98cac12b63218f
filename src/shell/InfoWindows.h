#pragma once

#include "shell/ContactInfo.h"
#include "shell/ShellWindow.h"

class QLabel;

// The two information windows: fixed size, fixed place, nothing to do but
// show their lines (red headings, light cyan lines on the desktop colour).
class InfoWindow : public ShellWindow
{
    Q_OBJECT
public:
    explicit InfoWindow(QWidget *parent = nullptr);

protected:
    QLabel *addLine(const QString &text, const QRect &at, bool heading = false, qreal points = 0);

private:
    int lines_ = 0;
};

// Product Information.
class ProductInfoWindow : public InfoWindow
{
    Q_OBJECT
public:
    explicit ProductInfoWindow(const ContactInfo &contact, QWidget *parent = nullptr);
};

// Contact Us.
class ContactUsWindow : public InfoWindow
{
    Q_OBJECT
public:
    explicit ContactUsWindow(const ContactInfo &contact, QWidget *parent = nullptr);
};
