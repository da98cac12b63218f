/*
 * Brings the program's windows to the point where a read can be started, then times reads on
 * command. A 20 ms timer runs step() through the Open, LogIn and Parameters stages; at Ready the
 * timer stops and standard input takes over. command() then moves Ready to Reading, and
 * eventFilter() moves it back when a message box shows. stage_ ties the three together, and
 * nothing runs until start() is called.
 */
#include "BenchDriver.h"

#include "params/Texts.h"
#include "shell/ComConfigWindow.h"
#include "shell/LogInWindow.h"
#include "shell/MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

BenchDriver::BenchDriver(MainWindow &main, QString password) : main_(main), password_(std::move(password))
{
    poll_ = new QTimer(this);
    poll_->setInterval(20);
    connect(poll_, &QTimer::timeout, this, &BenchDriver::step);
    input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    // Off until the Ready stage: command() drops a "go" that it reads in any other stage, whereas
    // unread input waits in the pipe.
    input_->setEnabled(false);
    connect(input_, &QSocketNotifier::activated, this, &BenchDriver::command);
}

void BenchDriver::start()
{
    // Installed on the application because the message boxes are made elsewhere, and this way
    // their show events are seen whoever creates them.
    qApp->installEventFilter(this);
    poll_->start();
}

void BenchDriver::say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a reader waiting for this line
    // could wait for ever.
    std::fflush(stdout);
}

void BenchDriver::click(QWidget *button)
{
    // Through the event queue, as a click of the mouse arrives.
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    // The event queue owns and deletes both events. click() returns before the button reacts, so
    // the stage a caller sets right after it is already in force when the button's slots run.
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void BenchDriver::step()
{
    switch (stage_) {
    case Stage::Open:
        // Triggered again on each tick until the button can be clicked, so a window that is not
        // ready yet only costs another 20 ms.
        if (auto *a = main_.findChild<QAction *>(QStringLiteral("comConfiguration")))
            a->trigger();
        if (ComConfigWindow *w = main_.comConfig()) {
            if (auto *open = w->findChild<QPushButton *>(QStringLiteral("openPort")); open && open->isEnabled()) {
                click(open);
                stage_ = Stage::LogIn;
            }
        }
        return;
    case Stage::LogIn:
        if (LogInWindow *w = main_.logIn(); w && w->isVisible() && !w->loading()) {
            auto *account = w->findChild<QComboBox *>(QStringLiteral("Combo1"));
            auto *password = w->findChild<QLineEdit *>(QStringLiteral("Text1"));
            auto *ok = w->findChild<QPushButton *>(QStringLiteral("Command1"));
            if (account && password && ok && ok->isEnabled()) {
                account->setCurrentIndex(1);
                password->setText(password_);
                click(ok);
                stage_ = Stage::Parameters;
            }
        }
        return;
    case Stage::Parameters:
        if (QAction *a = main_.findChild<QAction *>(QStringLiteral("displaypara")); a && a->isEnabled()) {
            readButton_ = main_.findChild<QPushButton *>(QStringLiteral("readdata"));
            // No button yet means the window is not open: open it and look again on the next tick.
            if (!readButton_) {
                a->trigger();
                return;
            }
            if (readButton_->isVisible() && readButton_->isEnabled()) {
                poll_->stop();
                stage_ = Stage::Ready;
                input_->setEnabled(true);
                say("ready");
            }
        }
        return;
    case Stage::Ready:
    case Stage::Reading: return;
    }
}

void BenchDriver::command()
{
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // End of input ends the program, as does a read error. The notifier goes off first because a
    // descriptor at its end stays readable and would keep firing.
    if (n <= 0) {
        input_->setEnabled(false);
        QCoreApplication::exit(0);
        return;
    }
    pending_.append(buf, int(n));
    // A read may end inside a line, so the rest stays in pending_. "g" followed by "o\ngo\n"
    // yields two commands, and the second is ignored because the first has already moved the stage
    // to Reading.
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        const QByteArray line = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        if (line == "quit") {
            QCoreApplication::exit(0);
        } else if (line == "go" && stage_ == Stage::Ready && readButton_) {
            stage_ = Stage::Reading;
            // Started before the click is posted, so the time includes the event's wait in the
            // queue.
            clicked_.start();
            click(readButton_);
        }
    }
}

// Looks only at message boxes being shown and returns false in every case, so the box still gets
// its event.
bool BenchDriver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (!box)
        return false;
    const QString text = box->text();
    if (stage_ == Stage::Reading && text == Texts::ReadDone) {
        // Nanoseconds to milliseconds with three decimals: 1234567 ns prints as 1.235.
        say("read-ram " + QByteArray::number(double(clicked_.nsecsElapsed()) / 1e6, 'f', 3));
        stage_ = Stage::Ready;
    } else if (stage_ == Stage::Reading) {
        // Any other message ends the round as failed; the next "go" clicks again.
        say("read-ram-failed");
        std::fprintf(stderr, "calibrix bench: message \"%s\"\n", qPrintable(text));
        stage_ = Stage::Ready;
    } else {
        std::fprintf(stderr, "calibrix bench: message \"%s\"\n", qPrintable(text));
    }
    // The box is still being shown at this point, so the click waits for the event loop. The
    // guarded pointer turns null if the box is deleted before then.
    QPointer<QMessageBox> shown(box);
    QTimer::singleShot(0, this, [shown] {
        if (!shown)
            return;
        // Without a default button the first one is clicked; a box with no buttons is left open.
        QAbstractButton *b = shown->defaultButton();
        if (!b && !shown->buttons().isEmpty())
            b = shown->buttons().first();
        if (b)
            b->click();
    });
    return false;
}
