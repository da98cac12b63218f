#include "TestRig.h"

#include "link/Registers.h"

#include <QtTest>

// The in-process simulated drive through the real link, on a manual clock.
class TstSimDrive : public QObject
{
    Q_OBJECT
private slots:
    void readsAtFirstAttempt_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("firstValue");
        QTest::newRow("253 x1") << int(Reg::ModelCode) << 1 << 88;
        QTest::newRow("16 x10") << int(Reg::FaultHistory) << 10 << 0;
        // 200 registers are 400 data bytes, more than a single byte can count, so this row covers
        // a long block. Without a step test beforehand its first sample is 0.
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
        // The reply needs this much clock time to arrive; looking earlier would find nothing and
        // add to ErrCount.
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, 3);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        // The size is checked before the first element is used.
        QCOMPARE(rig.link.RegValues().size(), count);
        QCOMPARE(rig.link.RegValues()[0], float(firstValue));
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    void writeThenReadBack()
    {
        TestRig rig;
        rig.openPort();
        // Q10 means units of 1/1024, so 2.5 A becomes 2.5 * 1024 = 2560.
        rig.access.WriteReg(1, Reg::PeakCurrent, rig.access.ToQ10(2.5f));
        QVERIFY(!rig.access.WriteFail());
        // Asking the drive directly first shows whether a failure lies in the write or in the read
        // back.
        QCOMPARE(rig.drive.readValue(Reg::PeakCurrent), quint16(2560));
        rig.access.ReadRegs(1, Reg::PeakCurrent, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues()[0], 2560.0f);
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
    }

    void noReplyFailsAfterTwelveLooks()
    {
        TestRig rig;
        rig.openPort();
        rig.drive.injectFault(SimFault::NoReply);
        rig.link.SendRequest(1, 3, 0, 1);
        rig.link.ReceiveReply(1, 3);
        // Each look that finds no bytes adds one, and the link gives up after twelve.
        QCOMPARE(rig.link.ErrCount(), quint8(12));
    }

    void stepResponseSettlesAtTestCurrent()
    {
        TestRig rig;
        rig.openPort();
        // 2048 / 1024 = 2 A. The current must be set before the write to StepTest, because that
        // write runs the capture.
        rig.access.WriteReg(1, Reg::TestCurrent, 2048);
        rig.access.WriteReg(1, Reg::StepTest, 1);
        rig.access.ReadRegs(1, Reg::StepSamples, 200);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        // A deviation below 40 is just under 2 % of 2048.
        QVERIFY(qAbs(rig.link.RegValues().last() - 2048) < 40);
        QCOMPARE(rig.link.RegValues().first(), 0.0f);
    }
    void factoryValues_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        QTest::newRow("Kp") << int(Reg::Kp) << 1000;
        QTest::newRow("peak current 3 A") << int(Reg::PeakCurrent) << 3072;
        QTest::newRow("microstep") << int(Reg::Microstep) << 16;
        QTest::newRow("resonance 3 amplitude") << int(Reg::Res3Amp) << 128;
        QTest::newRow("resonance 3 phase") << int(Reg::Res3Phase) << 128;
        QTest::newRow("electronic damping") << int(Reg::ElecDamping) << 1000;
        QTest::newRow("user password") << int(Reg::UserPassword) << 1234;
        QTest::newRow("administrator password") << int(Reg::AdminPassword) << 8888;
        QTest::newRow("firmware 1.2") << int(Reg::Firmware) << 12;
        QTest::newRow("model 88") << int(Reg::ModelCode) << 88;
    }
    // The parameters inside 5..204 keep their values; the step samples that
    // share those numbers come only with the block read from 5.
    void factoryValues()
    {
        QFETCH(int, reg);
        QFETCH(int, value);
        TestRig rig;
        rig.openPort();
        // The capture comes first so that there are samples which a single read could wrongly
        // return in place of the parameter.
        rig.access.WriteReg(1, Reg::StepTest, 1);
        rig.access.ReadRegs(1, reg, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues(), QList<float>{float(value)});
        // Registers in the sample block have two meanings. Register 32, for example, is also
        // sample 32 - 5 = 27 of the block.
        if (reg >= Reg::StepSamples && reg < Reg::StepSamples + Reg::StepSampleCount) {
            rig.access.ReadRegs(1, Reg::StepSamples, 200);
            QCOMPARE(rig.link.ErrCount(), quint8(0));
            // Samples are signed words; without qint16 a slightly negative current would come out
            // near 65535.
            QCOMPARE(rig.link.RegValues()[reg - Reg::StepSamples],
                     float(qint16(rig.drive.sample(reg - Reg::StepSamples))));
            // Were the sample equal to the parameter, the two checks above could not tell the
            // sources apart.
            QVERIFY(rig.link.RegValues()[reg - Reg::StepSamples] != float(value));
        }
    }

    void faults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("errCount");
        QTest::addColumn<QStringList>("boxes");
        const QString addrFn = QStringLiteral("接收设备号功能码失败！");
        QTest::newRow("no reply") << int(SimFault::NoReply) << 3 << 12 << QStringList();
        // The reply comes after the last look, so the link counts twelve failures, just as with no
        // reply at all.
        QTest::newRow("late reply") << int(SimFault::LateReply) << 3 << 12 << QStringList();
        // A reply that arrives damaged costs one error, not twelve, because there is no further
        // looking.
        QTest::newRow("bad CRC") << int(SimFault::BadCrc) << 3 << 1 << QStringList{QStringLiteral("接收CRC失败！")};
        QTest::newRow("wrong address") << int(SimFault::WrongAddress) << 3 << 1 << QStringList{addrFn};
        QTest::newRow("wrong function") << int(SimFault::WrongFunction) << 6 << 1 << QStringList{addrFn};
        QTest::newRow("extra bytes") << int(SimFault::ExtraBytes) << 3 << 1 << QStringList();
        // Used with function 6, whose reply repeats the request; a read has no echo to alter.
        QTest::newRow("altered echo") << int(SimFault::AlteredEcho) << 6 << 1 << QStringList();
        QTest::newRow("vanish") << int(SimFault::Vanish) << 6 << 12 << QStringList();
    }
    // Each injected fault reaches the link as the failure it stands for, once.
    void faults()
    {
        QFETCH(int, fault);
        QFETCH(int, function);
        QFETCH(int, errCount);
        QFETCH(QStringList, boxes);
        TestRig rig;
        rig.openPort();
        // The count of 1 limits the fault to the next request, so that the read at the end can
        // succeed.
        rig.drive.injectFault(SimFault(fault), 1);
        // The last argument suits both functions: 32 registers to read for function 3, the value
        // 32 to write for function 6.
        rig.link.SendRequest(1, quint8(function), Reg::Microstep, 32);
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, quint8(function));
        QCOMPARE(int(rig.link.ErrCount()), errCount);
        QCOMPARE(rig.prompter.texts(), boxes);
        // With the port closed there is nothing to recover on, so the follow-up read is left out.
        if (SimFault(fault) == SimFault::Vanish) {
            QVERIFY(!rig.port.isOpen());
            return;
        }
        rig.link.DelayMs(200); // let a late reply go by
        rig.access.ReadRegs(1, Reg::ModelCode, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues(), QList<float>{88});
    }

    // A fault armed for the third request from now leaves the first two alone.
    void faultArmedForLater()
    {
        TestRig rig;
        rig.openPort();
        rig.drive.injectFaultAt(SimFault::Vanish, 3);
        for (int i = 1; i <= 2; ++i) {
            rig.access.ReadRegs(1, Reg::ModelCode, 1);
            QCOMPARE(rig.link.ErrCount(), quint8(0));
            QVERIFY(rig.port.isOpen());
        }
        rig.access.ReadRegs(1, Reg::ModelCode, 1);
        QVERIFY(!rig.port.isOpen());
        QCOMPARE(rig.drive.requests().size(), 3); // the later attempts find the port gone
        // A fault that has struck disarms itself, which lets the reopened port work.
        QCOMPARE(rig.drive.fault(), SimFault::None);
        // Plugged in again, the drive answers as before.
        rig.openPort();
        rig.access.ReadRegs(1, Reg::ModelCode, 1);
        QCOMPARE(rig.link.RegValues(), QList<float>{88});
    }

    // A drive that outlives its port can still vanish: nothing touches the port that is gone.
    void vanishAfterPortIsGone()
    {
        ManualClock clock;
        SimDrive drive;
        // Held by pointer so that this port can be destroyed while the drive lives on.
        auto port = std::make_unique<SimPort>(drive, clock);
        port->open(QStringLiteral("sim"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        port.reset();
        SimPort next(drive, clock);
        next.open(QStringLiteral("sim"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        drive.injectFault(SimFault::Vanish, 1);
        // The frame is a valid read of register 0xFD, 253. The drive vanishes while handling it,
        // so the write itself reports failure.
        QVERIFY(!next.write(SimDrive::withCrc(QByteArray::fromHex("010300FD0001"))));
        QVERIFY(!next.isOpen());
    }

    // The store answers late: the usual wait misses it, one second more does not.
    void storeReplyIsSlow()
    {
        TestRig rig;
        rig.openPort();
        rig.access.WriteReg(1, Reg::Microstep, 64);
        rig.link.SendRequest(1, 6, Reg::Store, 1);
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, 6);
        // The exact count is left open; what matters is that the usual wait is too short.
        QVERIFY(rig.link.ErrCount() != 0);
        rig.link.DelayMs(500); // the late echo arrives, and the next request discards it
        rig.link.SendRequest(1, 6, Reg::Store, 1);
        rig.link.DelayMs(rig.link.ReplyWait() + 1000);
        rig.link.ReceiveReply(1, 6);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        // The earlier write reaches the EEPROM copy through the store, not by itself.
        QCOMPARE(rig.drive.eeprom().value(Reg::Microstep), quint16(64));
    }

    // A damaged request gets no answer at all, as on a real bus.
    void damagedRequestIsIgnored()
    {
        TestRig rig;
        rig.openPort();
        // fromHex skips the blank. Six bytes plus two of CRC make eight, so index 7 below is the
        // last CRC byte, and flipping one bit there is enough to spoil the frame.
        QByteArray frame = SimDrive::withCrc(QByteArray::fromHex("0103000000 01"));
        frame[7] = char(quint8(frame[7]) ^ 1);
        rig.port.write(frame);
        rig.clock.advance(100);
        QCOMPARE(rig.port.bytesWaiting(), 0);
        // The drive still records the request it leaves unanswered.
        QCOMPARE(rig.drive.requests().size(), 1);
    }

    // Bytes left on the line by a request cut short (the PC's program killed
    // in the middle of a frame) or by noise, followed at once by a good
    // request: the drive answers the good one, as it must for the next
    // program's probe, however the stale bytes would frame by length.
    void answersAfterStaleBytes_data()
    {
        QTest::addColumn<QByteArray>("stale");
        QTest::newRow("01 06 00 00 03") << QByteArray::fromHex("0106000003");
        QTest::newRow("01 03 00") << QByteArray::fromHex("010300");
        QTest::newRow("01") << QByteArray::fromHex("01");
        QTest::newRow("55 AA 01 84") << QByteArray::fromHex("55aa0184");
        QTest::newRow("01 10 00 00 00 02 FF") << QByteArray::fromHex("01100000 0002ff");
        QTest::newRow("01 03 00 00 00 01 84 0B") << QByteArray::fromHex("0103000000 01840b");
    }
    void answersAfterStaleBytes()
    {
        QFETCH(QByteArray, stale);
        TestRig rig;
        rig.openPort();
        rig.port.write(stale);
        rig.link.SendRequest(1, 3, Reg::ModelCode, 1);
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, 3);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues(), QList<float>{88.0f});
        // Only the good request was acted on: a second one is answered too.
        rig.access.ReadRegs(1, Reg::ModelCode, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.drive.writtenValue(Reg::Kp), quint16(0));
    }

    // Fault records read at 16..25; writes there clear them or set the pulser.
    void faultRecordsAndClears()
    {
        TestRig rig;
        rig.openPort();
        // Single bits 0 to 6, then over again: record 6 holds 1 << 6 = 64 and record 7 holds 1.
        for (int k = 0; k < 10; ++k)
            rig.drive.setFaultRecord(k, quint16(1 << (k % 7)));
        rig.access.WriteReg(1, Reg::PulserSpeed, 500);
        rig.access.ReadRegs(1, Reg::FaultHistory, 10);
        QCOMPARE(rig.link.RegValues()[0], 1.0f);
        QCOMPARE(rig.link.RegValues()[6], 64.0f);
        // Reads in this block return fault records, so the written speed is fetched through
        // writtenValue instead.
        QCOMPARE(rig.drive.writtenValue(Reg::PulserSpeed), quint16(500));
        // Writing 0 clears the first record alone, so record 1 keeps 1 << 1 = 2; writing 1 further
        // down clears all ten.
        rig.access.WriteReg(1, Reg::FaultClear, 0);
        rig.access.ReadRegs(1, Reg::FaultHistory, 10);
        QCOMPARE(rig.link.RegValues()[0], 0.0f);
        QCOMPARE(rig.link.RegValues()[1], 2.0f);
        rig.access.WriteReg(1, Reg::FaultClear, 1);
        rig.access.ReadRegs(1, Reg::FaultHistory, 10);
        QCOMPARE(rig.link.RegValues(), QList<float>(10, 0.0f));
    }
};

QTEST_GUILESS_MAIN(TstSimDrive)
#include "tst_simdrive.moc"
