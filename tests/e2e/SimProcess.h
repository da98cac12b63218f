#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

// A helper program on a pty that prints its device path on its first line
// (vx-drive-sim, or the libmodbus server behind socat); stopped on scope exit.
class SimProcess
{
public:
    SimProcess(const QString &program, const QStringList &args)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, args);
        if (!process_.waitForStarted(5000))
            return;
        while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
        }
        device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~SimProcess()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Empty when the program did not start or said nothing.
    QString device() const { return device_; }
    QProcess &process() { return process_; }

private:
    QProcess process_;
    QString device_;
};

// Runs a program to its end (bounded), returning its exit code and output.
struct ToolRun {
    int exitCode = -1;
    QString out;
};
inline ToolRun runTool(const QString &program, const QStringList &args, int timeoutMs = 20000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(5000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAll());
    return r;
}

// Two linked ptys from socat, named `server` and `host` in `dir`: a
// third-party peer on one end, the program under test on the other.
// Stopped on scope exit.
class PtyPair
{
public:
    PtyPair(const QString &socat, const QString &dir)
        : serverEnd(QDir(dir).filePath(QStringLiteral("server"))), hostEnd(QDir(dir).filePath(QStringLiteral("host")))
    {
        process_.start(socat, {"-d", "-d", QStringLiteral("pty,raw,echo=0,link=%1").arg(serverEnd),
                               QStringLiteral("pty,raw,echo=0,link=%1").arg(hostEnd)});
        if (!process_.waitForStarted(5000))
            return;
        for (int i = 0; i < 100 && !ready(); ++i)
            QThread::msleep(50);
    }
    ~PtyPair()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Both ends are there.
    bool ready() const { return QFileInfo::exists(serverEnd) && QFileInfo::exists(hostEnd); }

    const QString serverEnd;
    const QString hostEnd;

private:
    QProcess process_;
};
