#pragma once

#include <QPointer>
#include <QWidget>

// A child window of the main window's workspace (Com Config, Log In, User
// Password, the information windows). A close asked for while one of the
// window's sequences runs (an event handled inside a link wait) is refused
// and carried out when the sequence ends, so the window is never deleted
// under its own handler. Closing unloads the window (it is deleted); Esc
// closes it like its close box.
class ShellWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ShellWindow(QWidget *parent = nullptr);

    bool busy() const { return busy_ > 0; }
    // True once a close was accepted: the window is on its way out.
    bool isClosed() const { return closed_; }

protected:
    // Marks one of the window's sequences as running for its lifetime.
    class Busy
    {
    public:
        explicit Busy(ShellWindow &window);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        QPointer<ShellWindow> window_;
    };

    void closeEvent(QCloseEvent *event) final;
    // The window's own work once a close is accepted.
    virtual void closing() {}

private:
    int busy_ = 0;
    bool closePending_ = false;
    bool closed_ = false;
};
