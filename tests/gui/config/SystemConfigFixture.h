#pragma once

#include "TestRig.h"

#include "config/SystemConfigWindow.h"
#include "link/Registers.h"

#include <QLineEdit>
#include <QPointer>
#include <QtTest>
#include <functional>
#include <memory>

// The SystemConfig window opened by the task-window rule against the
// simulated drive on a manual clock.
struct SystemConfigFixture : TestRig {
    QPointer<SystemConfigWindow> window;

    struct Frame {
        int function;
        int reg;
        int value;
        bool operator==(const Frame &o) const = default;
    };

    SystemConfigFixture()
    {
        openPort();
        tasks.setFactory(TaskKind::SystemConfig, [this] { return new SystemConfigWindow(ctx); });
    }
    ~SystemConfigFixture()
    {
        if (window)
            delete window.data();
    }

    // Opens the window, which runs its load sequence against the drive.
    SystemConfigWindow *open()
    {
        tasks.open(TaskKind::SystemConfig);
        window = qobject_cast<SystemConfigWindow *>(tasks.current());
        return window;
    }
    // Opens the window and makes it the active one, so that focus moves by
    // Tab and clicks as on screen; forgets the frames of the load.
    SystemConfigWindow *openActive()
    {
        open();
        if (!window)
            return nullptr;
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        drive.clearRequests();
        prompter.boxes.clear();
        return window;
    }

    template <class T = QWidget> T *w(const char *name) const
    {
        T *found = window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
        if (!found)
            qWarning("no widget named %s", name);
        return found;
    }
    QLineEdit *box(const char *name) const { return w<QLineEdit>(name); }

    // Replaces the box's text by typing, as a user would (keys pass the filter).
    void type(const char *name, const QString &text)
    {
        QLineEdit *b = box(name);
        b->setFocus(Qt::MouseFocusReason);
        b->selectAll();
        QTest::keyClick(b, Qt::Key_Backspace);
        QTest::keyClicks(b, text);
    }
    void enter(const char *name) { QTest::keyClick(box(name), Qt::Key_Return); }

    // Every request the drive saw, decoded.
    QList<Frame> frames() const
    {
        QList<Frame> out;
        for (const QByteArray &f : drive.requests())
            out.append({quint8(f[1]), quint8(f[2]) << 8 | quint8(f[3]), quint8(f[4]) << 8 | quint8(f[5])});
        return out;
    }
    // The writes only, as {register, value}.
    QList<QPair<int, int>> writes() const
    {
        QList<QPair<int, int>> out;
        for (const Frame &f : frames())
            if (f.function == Reg::FnWrite)
                out.append({f.reg, f.value});
        return out;
    }
    QList<int> readRegisters() const
    {
        QList<int> out;
        for (const Frame &f : frames())
            if (f.function == Reg::FnRead)
                out.append(f.reg);
        return out;
    }

    // Runs `act` from the event loop inside the first wait after the drive
    // has taken a write to `reg`: as user input arriving mid-exchange.
    void duringWriteOf(int reg, std::function<void()> act)
    {
        auto armed = std::make_shared<bool>(false);
        QObject::connect(&drive, &SimDrive::registerWritten, &drive, [this, armed, reg, act](quint16 r, quint16) {
            if (r != reg || *armed)
                return;
            *armed = true;
            QTimer::singleShot(0, &drive, act);
        });
    }

    // Runs pending deletions; true when the window is gone.
    bool windowGone()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }

    QStringList boxTitles() const
    {
        QStringList out;
        for (const auto &b : prompter.boxes)
            out << b.title;
        return out;
    }
};

using Writes = QList<QPair<int, int>>;
