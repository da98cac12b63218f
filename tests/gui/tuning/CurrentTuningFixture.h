#pragma once

#include "TestRig.h"

#include "link/Registers.h"
#include "shell/TuningState.h"
#include "sim/StepModel.h"
#include "tuning/CurrentTuningWindow.h"
#include "tuning/StepPlot.h"
#include "tuning/TuningSession.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

// Requests in a readable form: "R5x200" reads 200 registers from 5,
// "W2=1" writes 1 to register 2.
inline QStringList ops(const QList<QByteArray> &frames)
{
    QStringList out;
    for (const QByteArray &f : frames) {
        if (f.size() != 8) {
            out << QStringLiteral("?") + QString::fromLatin1(f.toHex(' '));
            continue;
        }
        const int reg = quint8(f[2]) << 8 | quint8(f[3]);
        const int data = quint8(f[4]) << 8 | quint8(f[5]);
        out << (quint8(f[1]) == Reg::FnRead ? QStringLiteral("R%1x%2") : QStringLiteral("W%1=%2")).arg(reg).arg(data);
    }
    return out;
}

inline QStringList repeated(const QString &op, int times)
{
    QStringList out;
    for (int i = 0; i < times; ++i)
        out << op;
    return out;
}

// Runs an action once, from inside whatever link wait is running, as soon
// as the drive has handled `count` requests: the way to act "during" a
// sequence, exactly between two given requests.
class AtRequest : public QObject
{
public:
    AtRequest(SimDrive &drive, int count, std::function<void()> action)
        : drive_(drive), count_(count), action_(std::move(action))
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (drive_.requests().size() < count_)
                return;
            timer_.stop();
            fired_ = true;
            action_();
        });
        timer_.start();
    }
    bool fired() const { return fired_; }

private:
    SimDrive &drive_;
    int count_;
    std::function<void()> action_;
    QTimer timer_;
    bool fired_ = false;
};

// A Current Tuning window opened by the task-window rule on a simulated drive.
struct CurrentTuningFixture {
    TestRig rig;
    QPointer<CurrentTuningWindow> form;

    CurrentTuningFixture()
    {
        rig.openPort();
        rig.tasks.setFactory(TaskKind::CurrentTuning, [this] { return form = new CurrentTuningWindow(rig.ctx); });
    }
    ~CurrentTuningFixture() { delete form.data(); }

    CurrentTuningWindow *open()
    {
        rig.tasks.open(TaskKind::CurrentTuning);
        return form;
    }
    // Opened and loaded, with the requests of the load forgotten.
    CurrentTuningWindow *openClean()
    {
        open();
        rig.drive.clearRequests();
        rig.port.clearWritten();
        rig.prompter.boxes.clear();
        return form;
    }

    QLineEdit *box(int i) const { return form->findChild<QLineEdit *>(QStringLiteral("Text1_%1").arg(i)); }
    StepPlot *plot() const { return form->findChild<StepPlot *>(QStringLiteral("Picture1")); }
    QPushButton *button(const char *name) const { return form->findChild<QPushButton *>(QLatin1String(name)); }
    QTimer *dataSource() const { return form->findChild<QTimer *>(QStringLiteral("DataSource")); }
    TuningState &state() { return rig.ctx.tuning; }
    QStringList requests() const { return ops(rig.drive.requests()); }

    // Replaces the box text by typing, as a user would, then presses Enter.
    void enter(int i, const QString &typed)
    {
        box(i)->clear();
        QTest::keyClicks(box(i), typed);
        QTest::keyClick(box(i), Qt::Key_Return);
    }
    void fill(const QString &kp, const QString &ki, const QString &iTest)
    {
        box(0)->setText(kp);
        box(1)->setText(ki);
        box(2)->setText(iTest);
    }
    void start() { QTest::mouseClick(button("Command1"), Qt::LeftButton); }

    // True once the window is closed and gone.
    bool gone()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull();
    }
};

// Current Tuning with a tuning session of its own, kept in a scratch folder,
// whose captures say they come from the simulated drive.
struct TuningSessionFixture : CurrentTuningFixture {
    QTemporaryDir dir;
    TuningSession *session = nullptr;

    TuningSessionFixture()
    {
        auto made = std::make_shared<TuningSession>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("calibrix.ini")), QSettings::IniFormat));
        session = made.get();
        rig.ctx.tuning.session = made;
        rig.ctx.tuning.recording = [] {
            return StepRecording{StepModel::SamplePeriodMs, StepModel::PreTrigger,
                                 QStringLiteral("the simulated drive")};
        };
    }
};
