#include "LinkRig.h"

#include <QExposeEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>

namespace
{
// Stands for a window that is slow to paint: each repaint, re-layout or
// expose it handles takes `costMs` of the manual clock (when there is one),
// and it notes how many request bytes had gone when it ran.
class SlowWindow final : public QWindow
{
public:
    SlowWindow(const ScriptedPort &port, ManualClock *clock, double costMs)
        : port_(port), clock_(clock), costMs_(costMs)
    {
    }
    QList<qsizetype> bytesBefore;
    std::function<void()> onPaint;

protected:
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::UpdateRequest:
        case QEvent::LayoutRequest:
        case QEvent::Expose: break;
        default: return QWindow::event(e);
        }
        bytesBefore << port_.written.size();
        if (clock_)
            clock_->advance(costMs_);
        if (onPaint)
            onPaint();
        return true;
    }

private:
    const ScriptedPort &port_;
    ManualClock *clock_;
    double costMs_;
};

// A real widget that notes how many request bytes had gone at each paint.
class NotingWidget final : public QWidget
{
public:
    explicit NotingWidget(const ScriptedPort &port) : port_(port) { resize(200, 100); }
    QList<qsizetype> bytesBefore;

protected:
    void paintEvent(QPaintEvent *) override
    {
        bytesBefore << port_.written.size();
        QPainter(this).fillRect(rect(), Qt::darkCyan);
    }

private:
    const ScriptedPort &port_;
};

// The link on a scripted port, on the manual clock or on the real one.
struct ClockedLink {
    explicit ClockedLink(bool steady)
    {
        if (steady)
            clock = std::make_unique<SteadyClock>();
        else
            clock = std::make_unique<ManualClock>();
        port = std::make_unique<ScriptedPort>(*clock);
        port->open(QStringLiteral("scripted"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        link = std::make_unique<ModbusLink>(*port, *clock);
        link->setBaudK(38);
    }
    ManualClock *manual() const { return dynamic_cast<ManualClock *>(clock.get()); }
    // Sends one request and waits as a caller does, long enough for the
    // work held back during the request to run.
    void request()
    {
        link->SendRequest(1, 3, 0, 1);
        link->DelayMs(link->ReplyWait());
    }

    std::unique_ptr<Clock> clock;
    std::unique_ptr<ScriptedPort> port;
    ScriptedPrompter prompter;
    std::unique_ptr<ModbusLink> link;
};

void post(QObject *receiver, int type)
{
    QEvent *e = type == QEvent::Expose ? new QExposeEvent(QRegion(0, 0, 10, 10)) : new QEvent(QEvent::Type(type));
    QCoreApplication::postEvent(receiver, e, Qt::LowEventPriority);
}
} // namespace

// A request's bytes leave one at a time with 1 ms after each. A window that
// is slow to repaint or lay out must not stretch those waits: the drive may
// take a long silence for the end of the frame.
class TstFramePaint : public QObject
{
    Q_OBJECT
private slots:
    // Paint work queued just before the request or asked for between its
    // bytes runs after the last byte, and the bytes leave at the pacing.
    void paintWaitsForTheLastByte_data()
    {
        QTest::addColumn<bool>("steady");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("queuedBefore");
        const int update = QEvent::UpdateRequest;
        const int layout = QEvent::LayoutRequest;
        const int expose = QEvent::Expose;
        QTest::newRow("repaint queued before") << false << update << true;
        QTest::newRow("repaint asked for between bytes") << false << update << false;
        QTest::newRow("layout queued before") << false << layout << true;
        QTest::newRow("layout asked for between bytes") << false << layout << false;
        QTest::newRow("expose between bytes") << false << expose << false;
        QTest::newRow("real clock: repaint queued before") << true << update << true;
        QTest::newRow("real clock: repaint asked for between bytes") << true << update << false;
    }
    void paintWaitsForTheLastByte()
    {
        QFETCH(bool, steady);
        QFETCH(int, type);
        QFETCH(bool, queuedBefore);
        ClockedLink rig(steady);
        SlowWindow window(*rig.port, rig.manual(), 30);
        if (queuedBefore)
            post(&window, type);
        else // from the first wait between two bytes
            QMetaObject::invokeMethod(
                &window, [&window, type] { post(&window, type); }, Qt::QueuedConnection);

        rig.request();

        const auto &written = rig.port->written;
        QCOMPARE(written.size(), 8);
        QCOMPARE(window.bytesBefore, QList<qsizetype>{8});
        if (rig.manual()) {
            for (int i = 1; i < written.size(); ++i) {
                const double gap = written[i].first - written[i - 1].first;
                QVERIFY2(gap >= 1.0 && gap < 1.1, qPrintable(QStringLiteral("byte %1: %2 ms").arg(i).arg(gap)));
            }
        }
    }

    // A window shown just before a request (as a task window is before its
    // first read) paints when the window system exposes it, never between
    // two bytes, and it does paint.
    void windowShownBeforeARequest()
    {
        ClockedLink rig(true);
        NotingWidget widget(*rig.port);
        widget.show();
        rig.request();
        QTRY_VERIFY(!widget.bytesBefore.isEmpty());
        for (const qsizetype before : std::as_const(widget.bytesBefore))
            QVERIFY2(before == 0 || before == 8, qPrintable(QString::number(before)));
    }

    // A nested event loop between two bytes (a message box opened by
    // something handled there) still paints: the box must be seen.
    void nestedLoopBetweenBytesPaints_data()
    {
        QTest::addColumn<bool>("steady");
        QTest::newRow("manual clock") << false;
        QTest::newRow("real clock") << true;
    }
    void nestedLoopBetweenBytesPaints()
    {
        QFETCH(bool, steady);
        ClockedLink rig(steady);
        SlowWindow window(*rig.port, rig.manual(), 0);
        bool paintedInside = false;
        QMetaObject::invokeMethod(
            &window,
            [&] {
                QEventLoop box;
                window.onPaint = [&] {
                    paintedInside = box.isRunning();
                    box.quit();
                };
                QTimer::singleShot(0, &box, [&window] { post(&window, QEvent::UpdateRequest); });
                QTimer::singleShot(5000, &box, &QEventLoop::quit); // never painted: give up
                box.exec();
                window.onPaint = nullptr;
            },
            Qt::QueuedConnection);
        rig.link->SendRequest(1, 3, 0, 1);
        QVERIFY(paintedInside);
        QCOMPARE(rig.port->written.size(), 8);
        QCOMPARE(window.bytesBefore, QList<qsizetype>{1});
    }

    // While a sequence holds the link, a window that asks for a repaint in
    // every wait is painted a few times a second, and what it asked for
    // last is painted once the sequence has ended. Without a hold every
    // wait paints.
    void heldSequencePaintsAFewTimesASecond()
    {
        ClockedLink c(false);
        NotingWidget w(*c.port);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        const auto paintsOver = [&](int waits) {
            const qsizetype before = w.bytesBefore.size();
            for (int i = 0; i < waits; ++i) {
                w.update();
                c.link->DelayMs(5);
            }
            return w.bytesBefore.size() - before;
        };
        QCOMPARE(paintsOver(20), 20);
        qsizetype afterHold = 0;
        {
            const LinkHold hold(*c.link);
            // 100 waits of 5 ms: repaints at 0, 150, 300 and 450 ms.
            const qsizetype held = paintsOver(100);
            QVERIFY2(held >= 3 && held <= 5, qPrintable(QString::number(held)));
            w.update();
            c.link->DelayMs(5);
            afterHold = w.bytesBefore.size();
        }
        QTRY_COMPARE(w.bytesBefore.size(), afterHold + 1);
        QCOMPARE(paintsOver(5), 5);
    }
};

QTEST_MAIN(TstFramePaint)
#include "tst_framepaint.moc"
