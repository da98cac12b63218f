#pragma once

#include "link/StatusText.h"

#include <QLabel>
#include <QPointer>

// Panel 2 of the main window's status bar. It exists before the main window
// (the program's context is built first) and shows its text on the panel
// once the main window attaches it.
class StatusPanel final : public StatusText
{
public:
    void attach(QLabel *label)
    {
        label_ = label;
        if (label_)
            label_->setText(text_);
    }
    void setText(const QString &text) override
    {
        text_ = text;
        if (label_)
            label_->setText(text);
    }
    QString text() const override { return text_; }

private:
    QString text_;
    QPointer<QLabel> label_;
};
