/*
 * Builds two fixed-size windows out of plain text labels at fixed places. The base constructor
 * sets the background, focus policy and position; each derived constructor then sets its size and
 * calls addLine for each line it shows. The contact object is read only during construction, so a
 * window does not follow later changes to it.
 */
#include "shell/InfoWindows.h"

#include "shell/ShellLook.h"
#include "shell/Twips.h"

#include <QLabel>

InfoWindow::InfoWindow(QWidget *parent) : ShellWindow(nullptr, parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ShellLook::Desktop);
    setPalette(pal);
    // Nothing in it takes the focus: the window takes it itself, so that Esc reaches it.
    setFocusPolicy(Qt::ClickFocus);
    // Both open at the same place.
    move(twips(4000), twips(1480));
}

QLabel *InfoWindow::addLine(const QString &text, const QRect &at, bool heading, qreal points)
{
    auto *label = new QLabel(text, this);
    // Names follow the order of the calls (Label1, Label2 and so on), so a line added in the
    // middle renames those after it.
    label->setObjectName(QStringLiteral("Label%1").arg(++lines_));
    label->setGeometry(at);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, heading ? ShellLook::Red : ShellLook::LightCyan);
    label->setPalette(pal);
    // With points left at 0 the label keeps its own font.
    if (points > 0)
        label->setFont(ShellLook::largeBold(label->font(), points));
    return label;
}

ProductInfoWindow::ProductInfoWindow(const ContactInfo &contact, QWidget *parent) : InfoWindow(parent)
{
    setObjectName(QStringLiteral("Dialog"));
    setWindowTitle(QStringLiteral("Product Information"));
    setFixedSize(twips(6750), twips(2955));
    addLine(QStringLiteral("Korvane Digital Stepper"), twipsRect(360, 240, 6000, 600), true, 20)
        ->setAlignment(Qt::AlignCenter);
    addLine(QStringLiteral("Model : VX140"), twipsRect(1200, 1020, 5000, 360));
    addLine(QStringLiteral("Date : 2010.10.07"), twipsRect(1200, 1500, 5000, 360));
    addLine(contact.web(), twipsRect(1200, 1980, 5000, 360));
}

ContactUsWindow::ContactUsWindow(const ContactInfo &contact, QWidget *parent) : InfoWindow(parent)
{
    setObjectName(QStringLiteral("Info"));
    setWindowTitle(QStringLiteral("Contact Us"));
    setFixedSize(twips(5370), twips(3660));
    addLine(QStringLiteral("Korvane Technology Co.,Ltd."), twipsRect(240, 180, 4890, 480), true, 14)
        ->setAlignment(Qt::AlignCenter);
    addLine(contact.telephone(), twipsRect(360, 840, 4650, 330));
    addLine(contact.fax(), twipsRect(360, 1260, 4650, 330));
    addLine(contact.web(), twipsRect(360, 1680, 4650, 330));
    addLine(QStringLiteral("Addr:"), twipsRect(360, 2100, 720, 330));
    // Starts where the "Addr:" label ends (360 + 720 = 1080) and is twice as tall as the other
    // lines (660 against 330), so a long address has room to wrap.
    addLine(contact.address(), twipsRect(1080, 2100, 3930, 660))->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    addLine(contact.postalCode(), twipsRect(360, 2880, 4650, 330));
}
