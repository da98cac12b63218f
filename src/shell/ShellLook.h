#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>

// Small pieces of look shared by the shell's windows.
namespace ShellLook
{
// The "large bold" of the window headings.
inline QFont largeBold(QFont f, qreal points = 12)
{
    f.setPointSizeF(points);
    f.setBold(true);
    return f;
}

// Password boxes show one '*' for every character typed, whatever the style.
inline void maskPassword(QLineEdit *box)
{
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

// The information windows: red headings, light cyan lines on the desktop colour.
inline const QColor Red{255, 0, 0};
inline const QColor LightCyan{128, 255, 255};
inline const QColor Desktop{58, 110, 165};
} // namespace ShellLook
