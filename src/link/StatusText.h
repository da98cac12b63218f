#pragma once

#include <QString>

// Panel 2 of the main window's status bar: communication progress.
class StatusText
{
public:
    virtual ~StatusText() = default;
    virtual void setText(const QString &text) = 0;
    virtual QString text() const = 0;
};

class MemoryStatus final : public StatusText
{
public:
    void setText(const QString &text) override { text_ = text; }
    QString text() const override { return text_; }

private:
    QString text_;
};
