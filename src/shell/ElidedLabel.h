#pragma once

#include <QLabel>

// A one-line label that gives up room before anything else does: it shows
// its text cut short with "…", down to nothing at all (its owner puts the
// whole text in the tooltip). The status bar's connection panels and the
// maker's name are such labels, so that the communication status, the date
// and the time beside them never lose a character.
class ElidedLabel final : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    // True while the text does not fit and shows cut short.
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
