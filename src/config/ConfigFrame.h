#pragma once

#include <QGroupBox>
#include <QHash>
#include <functional>
#include <optional>

class Prompter;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSlider;
class RegisterAccess;

// What a frame of the SystemConfig window asks of the window: its queue of
// drive work, its register exchanges (a failed one has reported the lost
// link and asked the window to close), the state of its multi-step
// sequences, message boxes and the Q10 scaling.
class ConfigDrive
{
public:
    enum class Settle { No, Yes };
    enum class OnFail { SetCommOver, KeepCommOver };

    // Runs `work` now, or once the window's running work has ended (a later
    // request under the same key replaces a waiting one).
    virtual void post(const void *key, std::function<void()> work) = 0;
    // Twelve attempts; a good one settles for another ReplyWait unless told not to.
    virtual bool writeReg(quint16 reg, float value, Settle settle = Settle::Yes,
                          OnFail onFail = OnFail::SetCommOver) = 0;
    virtual bool readReg(quint16 reg, quint16 &value) = 0;
    // Five attempts, each sending where the slider stands then; the value written.
    virtual std::optional<float> sliderWrite(QSlider *slider, quint16 reg) = 0;
    // A multi-step sequence starts ("In Communications Equipment……", CommOver
    // false) or has ended well (CommOver true, "Communication Over").
    virtual void sequenceStarts() = 0;
    virtual void sequenceDone() = 0;
    virtual Prompter &prompter() = 0;
    // Shows a message box; false when the window went while it showed.
    virtual bool prompt(const QString &text, const QString &title) = 0;
    virtual RegisterAccess &access() = 0;

protected:
    ~ConfigDrive() = default;
};

// One frame of the SystemConfig window: a captioned box that owns its
// controls and their handlers, and posts its drive work to the window.
// Its boxes commit on Enter and on the loss of focus within the form, and
// take digits and '.' only.
class ConfigFrame : public QGroupBox
{
    Q_OBJECT
public:
    ConfigFrame(const QString &caption, const QString &name, bool boldCaption, ConfigDrive &drive, QWidget *window);

protected:
    // The controls go in here: it keeps the window's plain font under a bold caption.
    QWidget *inner() const { return inner_; }
    // Enter and the loss of focus post `work` under the box as key.
    void commitsOn(QLineEdit *box, std::function<void()> work);
    bool eventFilter(QObject *watched, QEvent *event) override;

    static double numberIn(const QLineEdit *box);
    // Focus that moves because another window (a message box, a menu) takes
    // over is not a move within the form: it neither commits nor selects.
    static bool movesWithinForm(Qt::FocusReason reason);
    QLabel *label(const QString &text) const;
    QLineEdit *box(const QString &name, const QString &text, int widthPx) const;
    QGridLayout *grid() const;

    ConfigDrive &drive_;

private:
    QWidget *inner_ = nullptr;
    QHash<const QObject *, std::function<void()>> commits_;
};
