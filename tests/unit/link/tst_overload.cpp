#include "ScriptedPrompter.h"

#include "cli/DriveSession.h"
#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "shell/LinkReporter.h"
#include "sim/SimDrive.h"
#include "sim/SimPort.h"

#include <QThread>
#include <QTimer>
#include <QtTest>

namespace
{
// A clock on a machine too busy to keep time: every wait ends `lateMs`
// after it should have.
class LateClock final : public Clock
{
public:
    explicit LateClock(double lateMs) : lateMs_(lateMs) {}
    double nowMs() const override { return now_; }
    void waitFor(double ms) override { now_ += std::max(ms, 0.001) + lateMs_; }

private:
    double lateMs_;
    double now_ = 1000.0;
};
} // namespace

// A link whose own waits wake far too late says so, so that a reply missed
// on an overloaded machine is not taken for a drive that is not there.
class TstOverload : public QObject
{
    Q_OBJECT
private slots:
    void lateWaitsAreReported_data()
    {
        QTest::addColumn<double>("lateMs");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("reported");
        QTest::newRow("on time, drive answers") << 0.0 << false << true << false;
        QTest::newRow("on time, drive silent") << 0.0 << true << false << false;
        QTest::newRow("a little late, drive silent") << 3.0 << true << false << false;
        QTest::newRow("far too late, drive silent") << 25.0 << true << false << true;
        QTest::newRow("far too late, drive answers") << 25.0 << false << true << true;
    }
    void lateWaitsAreReported()
    {
        QFETCH(double, lateMs);
        QFETCH(bool, silent);
        QFETCH(bool, ok);
        QFETCH(bool, reported);
        LateClock clock(lateMs);
        SimDrive drive;
        SimPort port(drive, clock);
        ScriptedPrompter prompter;
        ModbusLink link(port, clock);
        LinkReporter reporter(link, prompter);
        QVERIFY(port.open(QStringLiteral("sim:a"), *LineSettings::parse(QStringLiteral("38400,n,8,2"))));
        link.setBaudK(38);
        if (silent)
            drive.injectFault(SimFault::NoReply);
        Exchange::Policy policy;
        policy.attempts = 2;
        const Exchange::Result r = Exchange::run(link, Exchange::Request::read(Reg::Kp), policy);
        QCOMPARE(r.ok(), ok);
        if (reported) {
            QVERIFY2(r.lateWaitMs >= lateMs - 0.01 && r.lateWaitMs < lateMs + 1,
                     qPrintable(QString::number(r.lateWaitMs)));
            QCOMPARE(link.lateWaitMs(), r.lateWaitMs);
        } else {
            QCOMPARE(r.lateWaitMs, 0.0);
        }
    }

    // calibrix-cli's probe: a silent drive is "no drive answers"; the same
    // silence met by waits that woke far too late (the event loop held up
    // for 40 ms) is told as the machine's overload.
    void cliTellsOverloadFromASilentDrive_data()
    {
        QTest::addColumn<int>("blockMs");
        QTest::addColumn<QString>("start");
        QTest::newRow("silent drive") << 0 << "no drive answers on sim:a";
        QTest::newRow("overloaded machine") << 40 << "the machine is overloaded (waits ran ";
    }
    void cliTellsOverloadFromASilentDrive()
    {
        QFETCH(int, blockMs);
        QFETCH(QString, start);
        DriveSession session(Target{QStringLiteral("sim:a"), QStringLiteral("sim:a")},
                             {QStringLiteral("--fault"), QStringLiteral("no-reply")});
        if (blockMs > 0)
            QTimer::singleShot(0, [blockMs] { QThread::msleep(ulong(blockMs)); });
        QString error;
        QVERIFY(!session.open(&error));
        QVERIFY2(error.startsWith(start), qPrintable(error));
        if (blockMs > 0) {
            static const QRegularExpression late(QStringLiteral("^the machine is overloaded \\(waits ran (\\d+) ms "
                                                                "late\\); no reply on sim:a was seen in time"));
            const QRegularExpressionMatch m = late.match(error);
            QVERIFY2(m.hasMatch(), qPrintable(error));
            QVERIFY(m.captured(1).toInt() > int(ModbusLink::LateWaitMarginMs));
        }
    }
};

QTEST_GUILESS_MAIN(TstOverload)
#include "tst_overload.moc"
