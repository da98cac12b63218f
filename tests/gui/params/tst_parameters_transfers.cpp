/*
 * Clicks the window's Read RAM, Write RAM, EEPROM and Reset buttons against a simulated drive,
 * then compares what the drive received, which messages appeared, what the grid and the database
 * table hold, and when frames were sent. A click returns once its transfer is over, so the checks
 * follow it directly; anything that must happen in the middle is hooked in beforehand with
 * afterRequests(), a timer or an observer. Faults are injected into the drive either for a set
 * number of requests or until further notice, which separates a retried transfer from a failed
 * one. After a communication failure the window is expected to close by itself.
 */
#include "ParametersFixture.h"
#include "TransactionTimes.h"

namespace
{
// The raw register words Reset writes, in the same positions as kParameterOrder. They are not the
// texts of the grid: the third word, 1024, appears there as "1".
const std::array<int, 16> kDefaultWords{1000, 200, 1024, 1, 0, 0, 0, 0, 128, 128, 50, 2000, 0, 1000, 0, 0};
// The write that makes the drive keep its present values in EEPROM. Without it a changed register
// leaves the EEPROM as it was.
const Req kStore{6, Reg::Store, 1};

// The expected log for reading the given registers one at a time. In a read (function 3) the last
// field is the number of registers; in a write (function 6) it is the word sent.
QList<Req> reads(std::initializer_list<int> regs)
{
    QList<Req> out;
    for (int r : regs)
        out << Req{3, r, 1};
    return out;
}

// Sixteen single-register reads in kParameterOrder. Both Read RAM and the read-back after a write
// must produce exactly this sequence.
QList<Req> parameterReads()
{
    QList<Req> out;
    for (quint16 r : kParameterOrder)
        out << Req{3, r, 1};
    return out;
}

// Start times of the frames the program sent (8 bytes each).
QList<double> frameStarts(const SimPort &port)
{
    QList<double> out;
    // written() has one entry per byte with its time in first, so steps of eight land on the first
    // byte of each frame: entry 0 starts frame 0, entry 8 starts frame 1. This holds only while
    // each request is eight bytes long.
    for (qsizetype i = 0; i < port.written().size(); i += 8)
        out << port.written()[i].first;
    return out;
}
} // namespace

// The four transfers between the window and the drive.
class TstParametersTransfers : public QObject
{
    Q_OBJECT
private slots:
    // Follows the values from the drive's registers through the database file to the grid. The raw
    // words are chosen to show the conversions: 128 / 1024 = 0.125 is shown as "0.12", 6400 / 1000
    // as "6.4", and 65535 must come out as an unsigned number.
    void readRamShowsTheDrivesValuesFromTheTable()
    {
        ParametersFixture f;
        f.rig.drive.setValue(Reg::Kp, 65535);
        f.rig.drive.setValue(Reg::PeakCurrent, 128);
        f.rig.drive.setValue(Reg::ElecDamping, 65535);
        f.rig.drive.setValue(Reg::PulseFilterTime, 6400);
        f.rig.drive.setValue(Reg::PulseInputMode, 6);
        QVERIFY(f.open());
        QCOMPARE(f.gridRows(), 0);

        f.click("readdata");

        QCOMPARE(requests(f.rig.drive), parameterReads());
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        const ScriptedPrompter::Box box = f.rig.prompter.boxes.first();
        QCOMPARE(box.text, QStringLiteral("Read finish successfully!"));
        QCOMPARE(box.title, QStringLiteral(" Prompt"));
        QCOMPARE(box.buttons, MsgButtons::Ok);
        QCOMPARE(box.icon, MsgIcon::Information);
        QCOMPARE(f.label(), QStringLiteral("Read and Write Parameters to Drive"));
        QVERIFY(f.w->isEnabled() && f.button("readdata")->isEnabled() && f.button("reset")->isEnabled());
        QVERIFY(f.w->dataShown());

        // The grid shows the database table: sixteen records in the file.
        DbFile db(f.dir());
        // Read through the test's own connection, so the records are known to be in the file and
        // not just in the window's model.
        const QStringList names = db.names();
        QCOMPARE(names.size(), 16);
        QCOMPARE(f.gridColumn(1), names);
        QCOMPARE(f.gridColumn(2), (QStringList{"65535", "200", "0.12", "16", "0", "0", "0", "0", "128", "128", "50",
                                               "2000", "0", "65535", "6", "6.4"}));
        QCOMPARE(f.gridColumn(4), (QStringList{"1000", "200", "1", "1", "0", "0", "0", "0", "128", "128", "50", "2000",
                                               "0", "1000", "0", "0"}));
        QCOMPARE(f.cell(10, 3), QStringLiteral("0--100 Unit：%"));
        QCOMPARE(f.cell(14, 3), QString());
        QCOMPARE(f.cell(15, 1), QStringLiteral("Pulse Filtering Time"));

        // Header, hidden column 0 and the widths.
        const QAbstractItemModel *m = f.grid()->model();
        QStringList headers;
        for (int c = 1; c <= 4; ++c)
            headers << m->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Parameter", "Value", "Setting Range", "Default Parameters"}));
        QVERIFY(f.grid()->isColumnHidden(0));
        QCOMPARE(f.grid()->columnWidth(1), twips(1900));
        QCOMPARE(f.grid()->columnWidth(2), twips(1200));
        QCOMPARE(f.grid()->columnWidth(4), twips(1800));
        QCOMPARE(f.grid()->editTriggers(), QAbstractItemView::NoEditTriggers);

        // The table's fields, in order, as created with the file.
        const QSqlRecord rec = db.db().record(QStringLiteral("VX120"));
        // The grid has one more column than the table has fields: its hidden column 0 matches
        // none, so grid column 1 is field 0, "Parameter".
        QCOMPARE(rec.count(), 4);
        QCOMPARE(rec.fieldName(0) + "|" + rec.fieldName(1) + "|" + rec.fieldName(2) + "|" + rec.fieldName(3),
                 QStringLiteral("Parameter|Value|Setting Range|Default Parameters"));

        // Closing withdraws the records and the window's own connection.
        const QString connection = f.w->database().connectionName();
        // The connection name had to be fetched before this, because the window can no longer be
        // asked once it is gone.
        f.w->close();
        QVERIFY(f.closedAndGone());
        QCOMPARE(db.names(), QStringList());
        QVERIFY(!QSqlDatabase::connectionNames().contains(connection));
    }

    // During every transfer the window is disabled, the link held, and Label1 tells what runs.
    void windowDisabledDuringTransfers_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("text");
        // The texts are compared exactly, including the outer spaces of the reset text and the
        // single ellipsis character of the EEPROM one.
        QTest::newRow("read") << QByteArray("readdata") << "Data from the drive returns, please wait...";
        QTest::newRow("write") << QByteArray("writedata") << "Writing drive chip, please wait...";
        QTest::newRow("eeprom") << QByteArray("EEProm") << "Writing driver EEPROM, please wait…";
        QTest::newRow("reset") << QByteArray("reset") << " Write drivers, please wait... ";
    }
    void windowDisabledDuringTransfers()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, text);
        ParametersFixture f;
        QVERIFY(f.open());
        // Write RAM refuses to run without data, so every row reads first.
        f.readRam();
        // Proves that the callback ran. Without it, a transfer that sent nothing would skip all
        // the checks inside and still pass.
        bool seen = false;
        f.afterRequests(1, [&] {
            seen = true;
            // A failing check in here returns from the lambda only; the transfer goes on and the
            // test is still recorded as failed.
            QVERIFY(!f.w->isEnabled());
            QVERIFY(!f.button("readdata")->isEnabled() && !f.button("writedata")->isEnabled() &&
                    !f.button("EEProm")->isEnabled() && !f.button("reset")->isEnabled());
            QCOMPARE(f.label(), text);
            QVERIFY(f.rig.link.isHeld());
        });
        f.click(button.constData());
        QVERIFY(seen);
        QVERIFY(f.w->isEnabled() && f.button(button.constData())->isEnabled());
        QCOMPARE(f.label(), QStringLiteral("Read and Write Parameters to Drive"));
        QVERIFY(!f.rig.link.isHeld());
    }

    // Registers 0, 1, 31 and 32 answer, then the drive falls silent for good. The read must try
    // register 64 twelve times, give up without touching the registers after it, and withdraw its
    // records.
    void readStopsWhenTheDriveStopsAnsweringAtRegister64()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam(); // records to withdraw
        f.afterRequests(4, [&] { f.rig.drive.injectFault(SimFault::NoReply); });

        f.click("readdata");

        QList<Req> expected = reads({0, 1, 31, 32});
        for (int i = 0; i < 12; ++i)
            expected << Req{3, 64, 1};
        QCOMPARE(requests(f.rig.drive), expected);
        QCOMPARE(f.rig.prompter.texts(), QStringList{kComErr});
        QCOMPARE(f.rig.prompter.boxes.first().title, QStringLiteral("Com Err！"));
        QCOMPARE(f.rig.prompter.boxes.first().icon, MsgIcon::None);
        // Nothing here calls close(): the window has to do it by itself after the failure.
        QVERIFY(f.closedAndGone());
        QCOMPARE(DbFile(f.dir()).names(), QStringList());
    }

    // Each register is asked twice: the first request is swallowed, the second answered. One lost
    // reply must neither end the read nor show a message.
    void readToleratesOneMissedReplyPerRegister()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        // Before each register's first attempt the drive swallows the request.
        f.rig.drive.injectFault(SimFault::NoReply, 1);
        auto *t = new QTimer(f.w.data());
        // Runs whenever the transfer lets events through. After request 1 the count is odd and
        // nothing happens; after the answered request 2 it is even, so the next register's first
        // request is swallowed too. The limit of 32 keeps a fault from being left armed after the
        // last register.
        QObject::connect(t, &QTimer::timeout, [&] {
            const qsizetype n = f.rig.drive.requests().size();
            if (n % 2 == 0 && f.rig.drive.fault() == SimFault::None && n < 32)
                f.rig.drive.injectFault(SimFault::NoReply, 1);
        });
        t->start(0);
        f.click("readdata");
        t->stop();
        QCOMPARE(f.rig.drive.requests().size(), 32);
        QCOMPARE(f.rig.prompter.texts(), QStringList{QStringLiteral("Read finish successfully!")});
        QCOMPARE(f.gridRows(), 16);
    }

    // With nothing read yet there are no values to send, so the click must end in one message,
    // with no request sent and the window still usable.
    void writeRamRefusedWithoutData()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.click("writedata");
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes[0].text,
                 QStringLiteral("Please read the data from the drive to open the preservation or already！"));
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Prompt"));
        QCOMPARE(f.rig.prompter.boxes[0].icon, MsgIcon::Information);
        QVERIFY(f.rig.drive.requests().isEmpty());
        QVERIFY(f.w->isEnabled());
    }

    void writeRamSendsTheValuesInOrderWithPacing()
    {
        ParametersFixture f;
        f.rig.drive.setValue(Reg::PeakCurrent, 1000); // shows 0.98, goes back as 1004
        f.rig.drive.setValue(Reg::PulseFilterTime, 6400);
        f.rig.drive.setValue(Reg::Kp, 65535);
        QVERIFY(f.open());
        f.readRam();
        QList<Req> expected;
        // Built before the click, because the write itself changes the drive's PeakCurrent.
        for (quint16 r : kParameterOrder)
            expected << Req{6, r, f.rig.drive.readValue(r)};
        // The value sent comes from the rounded one shown: 1000 / 1024 = 0.977 is shown as 0.98,
        // and 0.98 * 1024 = 1003.52 goes back as 1004.
        expected[2].data = 1004;
        expected << parameterReads(); // read back and compared

        f.click("writedata");

        QCOMPARE(requests(f.rig.drive), expected);
        QCOMPARE(f.rig.prompter.texts(),
                 (QStringList{"Please read RAM before saving configuration to a file.！", "Write drive finish!"}));
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Prompt"));
        QCOMPARE(f.rig.prompter.boxes[0].icon, MsgIcon::Information);
        QCOMPARE(f.rig.prompter.boxes[1].title, QStringLiteral("Prompt"));
        QCOMPARE(f.rig.prompter.boxes[1].icon, MsgIcon::None);
        QCOMPARE(f.rig.status.text(), QStringLiteral("Communication Over！"));
        // Each write is a frame (8 ms), its reply wait and a settling wait (7 ms each);
        // the 50 ms pause comes on top.
        const QList<double> starts = frameStarts(f.rig.port);
        QCOMPARE(starts.size(), 32);
        // Only the gaps between the sixteen writes are paced this way, at least 72 ms each; frames
        // 16 to 31 are the read-back and are not checked.
        for (int i = 1; i < 16; ++i)
            QVERIFY2(starts[i] - starts[i - 1] >= 50 + 8 + 7 + 7, qPrintable(QString::number(i)));
        QVERIFY(f.w->isEnabled());
    }

    // Any failed write of the sequence is a failure, not only the last one.
    void writeRamReportsAFailedWrite_data()
    {
        QTest::addColumn<int>("failing"); // index of the write that fails all four attempts
        QTest::newRow("first write, last one good") << 0;
        QTest::newRow("last write") << 15;
    }
    void writeRamReportsAFailedWrite()
    {
        QFETCH(int, failing);
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        // A callback comes only after a request, so a fault meant for the very first write has to
        // be in place before the click. For index 15 it is set once fifteen writes have gone out.
        if (failing == 0)
            f.rig.drive.injectFault(SimFault::NoReply, 4);
        else
            f.afterRequests(failing, [&] { f.rig.drive.injectFault(SimFault::NoReply, 4); });

        f.click("writedata");

        // The sequence carries on past a failed write: 4 + 15 requests when the first fails, 15 +
        // 4 when the last does. No read-back follows in either case.
        QCOMPARE(f.rig.drive.requests().size(), 16 + 3); // the failing one was tried four times
        QCOMPARE(requests(f.rig.drive).last(), (Req{6, Reg::PulseFilterTime, 0}));
        QCOMPARE(f.rig.prompter.texts(),
                 (QStringList{"Please read RAM before saving configuration to a file.！", kComErr}));
        QCOMPARE(f.rig.prompter.boxes[1].title, QStringLiteral("Com Err！"));
        QVERIFY(f.closedAndGone());
    }

    // The order matters: write all defaults, read them back, and only then store, so that the
    // EEPROM never receives values the drive was not seen to hold.
    void resetWritesTheDefaultsThenStores()
    {
        ParametersFixture f;
        f.rig.drive.setValue(Reg::Kp, 1234);
        f.rig.drive.setValue(Reg::PulseFilterTime, 2500);
        QVERIFY(f.open());
        f.readRam();
        const QStringList shown = f.gridColumn(2);

        f.click("reset");

        QList<Req> expected;
        for (int i = 0; i < 16; ++i)
            expected << Req{6, kParameterOrder[i], kDefaultWords[size_t(i)]};
        expected << parameterReads() << kStore; // stored once the drive was seen to hold them
        QCOMPARE(requests(f.rig.drive), expected);
        QCOMPARE(f.rig.prompter.texts(), QStringList{QStringLiteral("Reset finish successfully!")});
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("prompt！"));
        QCOMPARE(f.rig.drive.eeprom().value(Reg::Kp), quint16(1000));
        QCOMPARE(f.rig.drive.eeprom().value(Reg::PeakCurrent), quint16(1024));
        QCOMPARE(f.gridColumn(2), shown); // the grid keeps the values read
        QCOMPARE(f.w->table()[0].Value, 1234.0f);

        // Frames 0 to 15 are the writes, 16 to 31 the read-back, and frame 32 is the store.
        const QList<double> starts = frameStarts(f.rig.port);
        for (int i = 1; i < 16; ++i)
            QVERIFY(starts[i] - starts[i - 1] >= 50);
        // The store waits ReplyWait + 1000 ms before its reply and 500 ms after it.
        QVERIFY(f.rig.clock.nowMs() - starts[32] >= 8 + 7 + 1000 + 500 + 7);
    }

    // Register 0 uses up its four attempts and the other fifteen are still written, 19 requests in
    // all. The read-back and the store must then be left out, so the EEPROM keeps its old
    // contents.
    void resetStoresNothingAfterAFailedWrite()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.rig.drive.setValue(Reg::Kp, 1234);
        f.rig.drive.injectFault(SimFault::NoReply, 4); // register 0 never answers

        f.click("reset");

        QVERIFY(!requests(f.rig.drive).contains(kStore));
        QCOMPARE(f.rig.drive.requests().size(), 16 + 3);
        QCOMPARE(f.rig.prompter.texts(), QStringList{kComErr});
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Com Err！"));
        QCOMPARE(f.rig.drive.eeprom().value(Reg::Ki), quint16(200)); // as it was: no store
        QVERIFY(f.closedAndGone());
    }

    void writeEeprom_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("driveAnswers");
        QTest::newRow("no sends nothing") << false << true;
        QTest::newRow("yes stores") << true << true;
        QTest::newRow("store never answered") << true << false;
    }
    void writeEeprom()
    {
        QFETCH(bool, yes);
        QFETCH(bool, driveAnswers);
        ParametersFixture f;
        QVERIFY(f.open()); // no data needed
        // Changes the drive's working value only; it reaches the EEPROM if the store is carried
        // out, which the "yes" row checks.
        f.rig.drive.setValue(Reg::Kp, 1234);
        if (!driveAnswers)
            f.rig.drive.injectFault(SimFault::NoReply);
        f.rig.prompter.answers = {yes ? MsgResult::Yes : MsgResult::No};

        f.click("EEProm");

        // value(0) gives an empty box if no question was shown, so the comparisons fail instead of
        // indexing past the end of the list.
        const ScriptedPrompter::Box q = f.rig.prompter.boxes.value(0);
        QCOMPARE(q.text, QStringLiteral("Please confirm whether the parameters for the driver existing parameters！"));
        QCOMPARE(q.title, QStringLiteral("Prompt"));
        QCOMPARE(q.buttons, MsgButtons::YesNo);
        QCOMPARE(q.icon, MsgIcon::Information);
        if (!yes) {
            QCOMPARE(f.rig.prompter.boxes.size(), 1);
            QVERIFY(f.rig.drive.requests().isEmpty());
            QVERIFY(f.w->isEnabled());
            return;
        }
        if (driveAnswers) {
            QCOMPARE(requests(f.rig.drive), QList<Req>{kStore});
            QCOMPARE(f.rig.prompter.boxes.size(), 2);
            QCOMPARE(f.rig.prompter.boxes[1].text, QStringLiteral("Write EEprom action is finished!"));
            QCOMPARE(f.rig.prompter.boxes[1].title, QStringLiteral("Prompt！"));
            QCOMPARE(f.rig.drive.eeprom().value(Reg::Kp), quint16(1234));
            QVERIFY(f.w->isEnabled());
        } else {
            // The store is tried twelve times, like a read, and not four times like a parameter
            // write.
            QCOMPARE(requests(f.rig.drive), QList<Req>(12, kStore));
            QCOMPARE(f.rig.prompter.texts().mid(1), QStringList{kComErr});
            // Has to come before closedAndGone(), while the closed window still exists and can be
            // asked.
            QVERIFY(f.w->comFailed());
            QVERIFY(f.closedAndGone());
        }
    }

    // Each attempt of the store looks at its reply ReplyWait (7 ms) + 1000 ms
    // after the request's last byte and waits 500 ms after taking it in. A
    // damaged first reply: the second request follows that look by the
    // short wait (1 ms) and the 500 ms; a good one settles for a ReplyWait
    // before the message.
    void writeEepromWaitsAroundEachLook()
    {
        // Declared before the fixture so that it is destroyed after it: the link holds a pointer
        // to this observer.
        TransactionTimes times;
        ParametersFixture f;
        QVERIFY(f.open());
        f.rig.link.setObserver(&times);
        f.rig.drive.injectFault(SimFault::BadCrc, 1);
        double finishedAt = -1;
        // Overwritten at each box, so after the click it holds the time of the last one, the
        // finish message.
        f.rig.prompter.onShow = [&](const ScriptedPrompter::Box &) { finishedAt = f.rig.clock.nowMs(); };

        f.click("EEProm");

        QCOMPARE(requests(f.rig.drive), QList<Req>(2, kStore));
        // The damaged reply is reported to the user although the retry succeeds, and it does not
        // count as a failed transfer.
        QCOMPARE(f.rig.prompter.texts(),
                 (QStringList{"Please confirm whether the parameters for the driver existing parameters！",
                              "接收CRC失败！", "Write EEprom action is finished!"}));
        QCOMPARE(times.all.size(), 2);
        const TransactionTimes::Transaction &first = times.all[0];
        const TransactionTimes::Transaction &second = times.all[1];
        QCOMPARE(first.outcome, ReplyOutcome::CrcError);
        QCOMPARE(second.outcome, ReplyOutcome::Ok);
        QCOMPARE_MS(first.replyMs - first.lastByteMs, 1 + 7 + 1000);
        QCOMPARE_MS(second.startMs - first.replyMs, 1 + 500);
        QCOMPARE_MS(second.replyMs - second.lastByteMs, 1 + 7 + 1000);
        QCOMPARE_MS(finishedAt - second.replyMs, 1 + 500 + 7);
    }

    // A close asked for during a transfer waits for it, and then happens.
    void closeDuringATransferHappensAfterIt()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        // Asked for in the middle of the read. All sixteen requests must still go out, and the
        // records of that read must be withdrawn when the close takes effect.
        f.afterRequests(3, [&] { f.w->close(); });
        f.click("readdata");
        QCOMPARE(f.rig.drive.requests().size(), 16);
        QVERIFY(f.closedAndGone());
        QCOMPARE(DbFile(f.dir()).names(), QStringList());
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below, after the definition.
QTEST_MAIN(TstParametersTransfers)
#include "tst_parameters_transfers.moc"
