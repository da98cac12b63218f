#include "TestRig.h"

#include "shell/ChildWindow.h"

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
    using ChildWindow::post;
    using ChildWindow::setCloseTalksToDrive;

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
};

QTEST_MAIN(TstChildWindow)
#include "tst_childwindow.moc"
