#pragma once

#include "TestRig.h"

#include "link/Registers.h"
#include "params/FillFlag.h"
#include "params/ParamDatabase.h"
#include "params/ParametersWindow.h"
#include "shell/FileDialogs.h"
#include "params/WritePreview.h"
#include "shell/Twips.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <functional>

// File dialogs answered from a script; each call's filters are kept.
struct ScriptedDialogs final : FileDialogs {
    QStringList openAnswers; // "" = cancel
    QStringList saveAnswers;
    QList<QStringList> openCalls;
    QList<QStringList> saveCalls;
    QString openFileName(QWidget *, const QStringList &filters) override
    {
        openCalls << filters;
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString saveFileName(QWidget *, const QStringList &filters) override
    {
        saveCalls << filters;
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
};

// The parameter set's registers in the order every transfer and every
// parameter file takes them.
inline const QList<quint16> kParameterOrder{0, 1, 31, 32, 64, 65, 68, 69, 72, 73, 78, 79, 80, 153, 255, 81};

// The files the window keeps in its data folder, named here as other
// programs and earlier versions look for them.
inline const QString kDatabaseFile = QStringLiteral("VX120.db");
inline const QString kFlagFile = QStringLiteral("del.kvr");

// The write preview answered from a script (Write when it is empty); each plan is kept.
struct ScriptedPreview final : WritePreviewer {
    QList<bool> answers;
    QList<WritePlan> plans;
    bool confirm(QWidget *, const WritePlan &plan) override
    {
        plans << plan;
        return answers.isEmpty() || answers.takeFirst();
    }
    QList<int> snapshotAnswers; // -1: none chosen
    QList<QStringList> snapshotCalls;
    int chooseSnapshot(QWidget *, const QStringList &labels) override
    {
        snapshotCalls << labels;
        return snapshotAnswers.isEmpty() ? -1 : snapshotAnswers.takeFirst();
    }
};

// A decoded request as the drive saw it.
struct Req {
    int fn;
    int reg;
    int data;
    bool operator==(const Req &) const = default;
};
inline QDebug operator<<(QDebug d, const Req &r)
{
    return d << "fn" << r.fn << "reg" << r.reg << "data" << r.data;
}

inline QList<Req> requests(const SimDrive &drive)
{
    QList<Req> out;
    for (const QByteArray &f : drive.requests())
        out << Req{quint8(f[1]), quint8(f[2]) << 8 | quint8(f[3]), quint8(f[4]) << 8 | quint8(f[5])};
    return out;
}

// The database file as another program sees it: (Parameter, Value) in table order.
struct DbFile {
    QString connection;
    explicit DbFile(const QString &dir) : connection(QStringLiteral("fixture-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QDir(dir).filePath(kDatabaseFile));
        db.open();
    }
    ~DbFile()
    {
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }
    void create() const
    {
        QSqlQuery q(db());
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"VX120\" (\"Parameter\" TEXT, \"Value\" REAL, "
                              "\"Setting Range\" TEXT, \"Default Parameters\" REAL)"));
    }
    // Appends n records named "<prefix> 1" .. "<prefix> n", valued 1 .. n.
    void seed(int n, const QString &prefix = QStringLiteral("old")) const
    {
        create();
        db().transaction(); // one commit, however many records
        QSqlQuery q(db());
        q.prepare(QStringLiteral("INSERT INTO \"VX120\" VALUES (?, ?, '', 0)"));
        for (int i = 1; i <= n; ++i) {
            q.addBindValue(QStringLiteral("%1 %2").arg(prefix).arg(i));
            q.addBindValue(double(i));
            q.exec();
        }
        db().commit();
    }
    QStringList names() const
    {
        QStringList out;
        QSqlQuery q(db());
        q.exec(QStringLiteral("SELECT \"Parameter\" FROM \"VX120\" ORDER BY rowid"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
};

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A Parameters Configuration window opened by the task-window rule around a
// simulated drive on a manual clock.
struct ParametersFixture {
    TestRig rig;
    ScriptedDialogs dialogs;
    ScriptedPreview preview;
    QPointer<ParametersWindow> w;

    ParametersFixture()
    {
        rig.openPort();
        rig.tasks.setFactory(TaskKind::Parameters, [this] { return new ParametersWindow(rig.ctx); });
    }
    ~ParametersFixture()
    {
        if (w)
            w->close();
        flushDeletes();
        delete w.data();
    }
    QString dir() const { return rig.dataDir.path(); }
    QString flagPath() const { return QDir(dir()).filePath(kFlagFile); }

    ParametersWindow *open()
    {
        rig.tasks.open(TaskKind::Parameters);
        w = qobject_cast<ParametersWindow *>(rig.tasks.current());
        if (w) {
            w->setFileDialogs(&dialogs);
            w->setWritePreviewer(&preview);
        }
        return w;
    }
    // Lets a window that closed itself go, as the top-level event loop would.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    bool closedAndGone()
    {
        flushDeletes();
        return w.isNull() && !rig.tasks.taskOpen() && !rig.tasks.winOpen(TaskKind::Parameters);
    }

    QPushButton *button(const char *name) const { return w->findChild<QPushButton *>(QLatin1String(name)); }
    void click(const char *name) const { button(name)->click(); }
    void tool(int n) const
    {
        QAction *a = w->findChild<QAction *>(QStringLiteral("Toolbar1_%1").arg(n));
        QVERIFY(a);
        a->trigger();
    }
    QString label() const { return w->findChild<QLabel *>(QStringLiteral("Label1"))->text(); }
    QTableView *grid() const { return w->findChild<QTableView *>(QStringLiteral("MSFlexGrid1")); }
    QTimer *dele() const { return w->findChild<QTimer *>(QStringLiteral("dele")); }
    int gridRows() const { return grid()->model()->rowCount(); }
    // Display text of a grid cell; columns 1..4 are the four fields.
    QString cell(int row, int column) const
    {
        const QAbstractItemModel *m = grid()->model();
        return m->data(m->index(row, column)).toString();
    }
    QStringList gridColumn(int column) const
    {
        QStringList out;
        for (int r = 0; r < gridRows(); ++r)
            out << cell(r, column);
        return out;
    }

    // Runs `action` the first time the event loop turns with at least `n`
    // requests seen by the drive (inside a link wait of the running transfer).
    void afterRequests(int n, std::function<void()> action)
    {
        auto *t = new QTimer(w.data());
        t->setInterval(0);
        QObject::connect(t, &QTimer::timeout, t, [this, t, n, action] {
            if (rig.drive.requests().size() >= n) {
                t->stop();
                action();
            }
        });
        t->start();
    }

    // Reads the drive's values into the window; the boxes are then cleared.
    void readRam()
    {
        click("readdata");
        QCOMPARE(rig.prompter.texts(), QStringList{QStringLiteral("Read finish successfully!")});
        rig.prompter.boxes.clear();
        rig.drive.clearRequests();
        rig.port.clearWritten();
    }
};

inline const QString kComErr = QStringLiteral("Please check if the communication cable or the drive is ok！");
