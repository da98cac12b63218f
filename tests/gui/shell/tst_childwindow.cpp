#include "TestRig.h"

#include "link/Exchange.h"
#include "link/Registers.h"
#include "shell/ChildWindow.h"
#include "shell/Prompter.h"

#include <QCloseEvent>
#include <QPointer>
#include <QtTest>

namespace
{
// A child window whose hooks are set by the test; what it does is written
// to `log`, which outlives it.
class ProbeWindow : public ChildWindow
{
public:
    ProbeWindow(ModbusLink &link, QStringList &log) : ChildWindow(&link), log(log)
    {
        setAttribute(Qt::WA_DeleteOnClose);
    }

    QStringList &log;
    CloseAnswer answer = CloseAnswer::Accept;
    bool keepOpen = false;

    using ChildWindow::CloseAnswer;
    using ChildWindow::closeNow;
    using ChildWindow::Hold;
    using ChildWindow::post;
    using ChildWindow::run;
    using ChildWindow::Sequence;
    using ChildWindow::setCloseTalksToDrive;
    using ChildWindow::watch;

    // Runs `body` as one of the window's sequences.
    void sequence(const std::function<void()> &body)
    {
        Sequence s(*this);
        body();
    }

protected:
    CloseAnswer closeRequested() override
    {
        const CloseAnswer base = ChildWindow::closeRequested();
        log << (base == CloseAnswer::Defer ? QStringLiteral("asked: put off") : QStringLiteral("asked"));
        return base == CloseAnswer::Defer ? base : answer;
    }
    bool closing() override
    {
        log << QStringLiteral("closing, link %1")
                   .arg(link().isHeld() ? QStringLiteral("held") : QStringLiteral("free"));
        return !keepOpen;
    }
};

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

// The one lifecycle of the workspace windows: sequences, the queue of
// posted work, and closes that are put off, refused or carried out.
class TstChildWindow : public QObject
{
    Q_OBJECT
private slots:
    // Work posted while a sequence runs waits; a later request under the
    // same key replaces a waiting one; each runs as a sequence of its own,
    // in the order first posted, once the running one has ended.
    void postedWorkWaitsAndReplaces()
    {
        TestRig rig;
        QStringList log;
        auto *w = new ProbeWindow(rig.link, log);
        int a = 0;
        int b = 0;
        w->sequence([&] {
            w->post(&a, [&] { log << QStringLiteral("a1"); });
            w->post(&b, [&] { log << QStringLiteral("b, busy %1").arg(w->busy()); });
            w->post(&a, [&] { log << QStringLiteral("a2, held %1").arg(rig.link.isHeld()); });
            log << QStringLiteral("sequence ends");
        });
        QCOMPARE(log, (QStringList{"sequence ends", "a2, held 1", "b, busy 1"}));
        QVERIFY(!w->busy());
        QVERIFY(!rig.link.isHeld());
        delete w;
    }

    // A close asked for during a sequence is put off and carried out when
    // it ends; the window is deleted from the event loop afterwards.
    void closeDuringSequenceIsPutOff()
    {
        TestRig rig;
        QStringList log;
        QPointer<ProbeWindow> w = new ProbeWindow(rig.link, log);
        w->sequence([&] {
            QVERIFY(!w->close());
            QVERIFY(!w->isClosed());
            log << QStringLiteral("sequence ends");
        });
        QVERIFY(w);
        QVERIFY(w->isClosed());
        QCOMPARE(log, (QStringList{"asked: put off", "sequence ends", "asked", "closing, link free"}));
        flushDeletes();
        QVERIFY(w.isNull());
    }

    // A close whose work writes to the drive waits while another part of
    // the program holds the link, and then runs in a sequence of its own.
    void closeThatTalksWaitsForTheLink()
    {
        TestRig rig;
        QStringList log;
        QPointer<ProbeWindow> w = new ProbeWindow(rig.link, log);
        w->setCloseTalksToDrive(true);
        {
            LinkHold elsewhere(rig.link);
            QVERIFY(!w->close());
        }
        QCOMPARE(log, QStringList{"asked: put off"});
        QTRY_VERIFY(w.isNull());
        QCOMPARE(log, (QStringList{"asked: put off", "asked", "closing, link held"}));
    }

    // A refusal leaves the window open; a forced close skips the question
    // but not the window's own closing work, which may still keep it open.
    void refusedForcedAndKeptOpen()
    {
        TestRig rig;
        QStringList log;
        QPointer<ProbeWindow> w = new ProbeWindow(rig.link, log);
        w->answer = ProbeWindow::CloseAnswer::Refuse;
        QVERIFY(!w->close());
        QVERIFY(!w->isClosed());
        w->keepOpen = true;
        w->closeNow();
        QVERIFY(!w->isClosed());
        w->keepOpen = false;
        w->closeNow();
        QVERIFY(w->isClosed());
        QCOMPARE(log, (QStringList{"asked", "closing, link free", "closing, link free"}));
        flushDeletes();
        QVERIFY(w.isNull());
    }

    // Closed from inside its own sequence (a forced close, as after a lost
    // link): the window stays until that sequence has ended, and work that
    // was waiting is dropped.
    void closedInsideSequenceGoesAfterIt()
    {
        TestRig rig;
        QStringList log;
        QPointer<ProbeWindow> w = new ProbeWindow(rig.link, log);
        int key = 0;
        w->sequence([&] {
            w->post(&key, [&] { log << QStringLiteral("dropped work ran"); });
            w->closeNow();
            QVERIFY(w->isClosed());
            flushDeletes();
            QVERIFY(w);
        });
        QVERIFY(w);
        flushDeletes();
        QVERIFY(w.isNull());
        QCOMPARE(log, QStringList{"closing, link held"}); // by the sequence it closed in
    }

    // A sequence owns the question whether its window is still there: a
    // wait (prompt, exchange, delay) during which the window is deleted
    // leaves the rest of the handler, run() and watch() report it, and
    // the link held for the sequence is free again. A window that stays
    // gets the wait's value and the handler goes on.
    void sequenceLeavesWhenWindowGoes_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<bool>("watchOnly");
        QTest::addColumn<bool>("deleted");
        for (const char *wait : {"prompt", "exchange", "delay"}) {
            for (const bool watchOnly : {false, true}) {
                for (const bool deleted : {true, false}) {
                    QTest::addRow("%s, %s, %s", wait, watchOnly ? "watch" : "run", deleted ? "deleted" : "stays")
                        << QString::fromLatin1(wait) << watchOnly << deleted;
                }
            }
        }
    }
    void sequenceLeavesWhenWindowGoes()
    {
        QFETCH(QString, wait);
        QFETCH(bool, watchOnly);
        QFETCH(bool, deleted);
        TestRig rig;
        rig.openPort();
        QStringList log;
        Prompter &prompter = rig.prompter;
        QPointer<ProbeWindow> w = new ProbeWindow(rig.link, log);
        const auto deleteWindow = [&] { delete w.data(); };
        if (deleted && wait == QLatin1String("prompt"))
            rig.prompter.onShow = [&](const ScriptedPrompter::Box &) { deleteWindow(); };
        else if (deleted)
            QMetaObject::invokeMethod(qApp, deleteWindow, Qt::QueuedConnection);

        bool linkHeldInside = false;
        const auto body = [&](ProbeWindow::Sequence &s) {
            linkHeldInside = rig.link.isHeld();
            if (wait == QLatin1String("prompt")) {
                const MsgResult answer = s.wait(
                    [&] { return prompter.show(QStringLiteral("Go on?"), QStringLiteral("Tips"), MsgButtons::YesNo); });
                log << QStringLiteral("after, answer %1").arg(int(answer));
            } else if (wait == QLatin1String("exchange")) {
                const Exchange::Result read =
                    s.wait([&] { return Exchange::run(rig.link, Exchange::Request::read(Reg::Kp), {}, w); });
                log << QStringLiteral("after, read %1").arg(read.ok() ? "ok" : "failed");
            } else {
                s.wait([&] { rig.link.DelayMs(20); });
                log << QStringLiteral("after");
            }
            QVERIFY(!s.windowGone());
            log << QStringLiteral("busy %1").arg(w->busy());
        };
        const bool stayed = watchOnly ? w->watch(body) : w->run(body);

        QCOMPARE(linkHeldInside, !watchOnly);
        QCOMPARE(stayed, !deleted);
        QCOMPARE(w.isNull(), deleted);
        QVERIFY(!rig.link.isHeld());
        if (deleted) {
            QVERIFY2(log.isEmpty(), qPrintable(log.join(QLatin1String("; "))));
            return;
        }
        const QString after = wait == QLatin1String("prompt")
                                  ? QStringLiteral("after, answer %1").arg(int(MsgResult::Yes))
                              : wait == QLatin1String("exchange") ? QStringLiteral("after, read ok")
                                                                  : QStringLiteral("after");
        QCOMPARE(log, (QStringList{after, QStringLiteral("busy %1").arg(!watchOnly)}));
        QVERIFY(!w->busy());
        delete w.data();
    }

    // A handler that runs a nested function with the same sequence leaves
    // both when the window goes in the inner wait; the outer sequence's
    // busy mark and link hold end with it.
    void nestedWaitLeavesTheWholeHandler()
    {
        TestRig rig;
        QStringList log;
        Prompter &prompter = rig.prompter;
        QPointer<ProbeWindow> w = new ProbeWindow(rig.link, log);
        rig.prompter.onShow = [&](const ScriptedPrompter::Box &) { delete w.data(); };
        const auto inner = [&](ProbeWindow::Sequence &s) {
            s.wait([&] { prompter.show(QStringLiteral("Inner"), QStringLiteral("Tips")); });
            log << QStringLiteral("inner after");
        };
        const bool stayed = w->run([&](ProbeWindow::Sequence &s) {
            log << QStringLiteral("outer before");
            inner(s);
            log << QStringLiteral("outer after");
        });
        QVERIFY(!stayed);
        QVERIFY(w.isNull());
        QVERIFY(!rig.link.isHeld());
        QCOMPARE(log, QStringList{"outer before"});
    }
};

QTEST_MAIN(TstChildWindow)
#include "tst_childwindow.moc"
