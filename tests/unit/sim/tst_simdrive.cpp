#include "TestRig.h"

#include "link/Registers.h"

#include <QtTest>

// The in-process simulated drive through the real link, on a manual clock.
class TstSimDrive : public QObject {
    Q_OBJECT
private slots:
    void readsAtFirstAttempt_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("firstValue");
        QTest::newRow("253 x1") << int(Reg::ModelCode) << 1 << 88;
        QTest::newRow("16 x10") << int(Reg::FaultHistory) << 10 << 0;
        QTest::newRow("5 x200") << int(Reg::StepSamples) << 200 << 0;
    }
    void readsAtFirstAttempt()
    {
        QFETCH(int, reg);
        QFETCH(int, count);
        QFETCH(int, firstValue);
        TestRig rig;
        rig.openPort();
        rig.link.SendRequest(1, 3, reg, count);
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, 3);
        QCOMPARE(rig.link.ErrCount, quint8(0));
        QCOMPARE(rig.link.RegValues.size(), count);
        QCOMPARE(rig.link.RegValues[0], float(firstValue));
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    void writeThenReadBack()
    {
        TestRig rig;
        rig.openPort();
        rig.access.WriteReg(1, Reg::PeakCurrent, rig.access.ToQ10(2.5f));
        QVERIFY(!rig.access.WriteFail);
        QCOMPARE(rig.drive.readValue(Reg::PeakCurrent), quint16(2560));
        rig.access.ReadRegs(1, Reg::PeakCurrent, 1);
        QCOMPARE(rig.link.ErrCount, quint8(0));
        QCOMPARE(rig.link.RegValues[0], 2560.0f);
        QCOMPARE(rig.status.text(), StatusTexts::ReadOver);
    }

    void noReplyFailsAfterTwelveLooks()
    {
        TestRig rig;
        rig.openPort();
        rig.drive.injectFault(SimFault::NoReply);
        rig.link.SendRequest(1, 3, 0, 1);
        rig.link.ReceiveReply(1, 3);
        QCOMPARE(rig.link.ErrCount, quint8(12));
    }

    void stepResponseSettlesAtTestCurrent()
    {
        TestRig rig;
        rig.openPort();
        rig.access.WriteReg(1, Reg::TestCurrent, 2048);
        rig.access.WriteReg(1, Reg::StepTest, 1);
        rig.access.ReadRegs(1, Reg::StepSamples, 200);
        QCOMPARE(rig.link.ErrCount, quint8(0));
        QVERIFY(qAbs(rig.link.RegValues.last() - 2048) < 40);
        QCOMPARE(rig.link.RegValues.first(), 0.0f);
    }
};

QTEST_GUILESS_MAIN(TstSimDrive)
#include "tst_simdrive.moc"
