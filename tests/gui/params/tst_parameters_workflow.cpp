#include "ParametersFixture.h"

#include "link/Numbers.h"
#include "params/ParamCompare.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>

namespace
{
const Req kStore{6, Reg::Store, 1};

// A parameter file with the table's names and values, some of them replaced.
QByteArray fileOf(const ParamTable &table, const QMap<int, QByteArray> &replaced)
{
    QByteArray out;
    for (int i = 0; i < ParamTable::Size; ++i)
        out += table[i].Name.toUtf8() + "= " + replaced.value(i, Numbers::shortest(double(table[i].Value)).toUtf8()) +
               " \r\n";
    return out;
}

void loadFile(ParametersFixture &f, const QMap<int, QByteArray> &replaced)
{
    const QString path = QDir(f.dir()).filePath(QStringLiteral("changed.kvd"));
    writeBytes(path, fileOf(f.w->table(), replaced));
    f.dialogs.openAnswers << path;
    f.tool(1);
    QCOMPARE(f.w->filesLoaded(), 1);
}

// Opens the editor of grid row `row` as the user does: a double-click on its
// name, or F2 / Enter with the row selected.
QLineEdit *openEditor(ParametersFixture &f, int row, const QString &how)
{
    QTableView *grid = f.grid();
    f.w->show();
    if (!QTest::qWaitForWindowExposed(f.w))
        return nullptr;
    QCoreApplication::processEvents(); // the grid lays out its rows
    grid->scrollTo(grid->model()->index(row, 1));
    QCoreApplication::processEvents();
    const QRect name = grid->visualRect(grid->model()->index(row, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, name.center());
    if (how == QLatin1String("double-click"))
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, name.center());
    else
        QTest::keyClick(grid, how == QLatin1String("F2") ? Qt::Key_F2 : Qt::Key_Return);
    return qobject_cast<QLineEdit *>(QApplication::focusWidget());
}

void typeInto(QLineEdit *editor, const QString &text)
{
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits on its next turn of the event loop; the refill and
    // any message come on the turn after, once the editor has gone.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

bool marked(ParametersFixture &f, int row)
{
    const QModelIndex value = f.grid()->model()->index(row, 2);
    return value.data(Qt::FontRole).value<QFont>().bold() && !value.data(Qt::DecorationRole).isNull() &&
           value.data(Qt::ToolTipRole).toString().endsWith(QStringLiteral("(not yet written to the drive)"));
}

const QString kConfirmEeprom =
    QStringLiteral("Please confirm whether the parameters for the driver existing parameters！");
} // namespace

// What a write changes is shown before it goes, and what the drive holds
// afterwards is read back and compared.
class TstParametersWorkflow : public QObject
{
    Q_OBJECT
private slots:
    // A file loaded over the values read: the preview lists what changes and
    // what lies outside its range, and Cancel sends nothing.
    void previewOfALoadedFileAgainstTheDrive()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        loadFile(f, {{1, "250"}, {2, "60"}, {3, "0"}, {15, "16"}});
        f.rig.drive.clearRequests();
        f.preview.answers = {false};

        f.click("writedata");

        QCOMPARE(f.preview.plans.size(), 1);
        const WritePlan &plan = f.preview.plans[0];
        QCOMPARE(plan.changes.size(), 4);
        const struct {
            int row;
            float before, after;
            const char *unit;
            bool outside;
            const char *range;
        } expected[] = {{1, 200, 250, "", false, "0 to 65535"},
                        {2, 3, 60, "A", true, "above 0 to 8.3 A"},
                        {3, 16, 0, "", true, "1 to 512"},
                        {15, 0, 16, "ms", true, "0 to 6.4 ms"}};
        for (int i = 0; i < 4; ++i) {
            const WriteChange &c = plan.changes[i];
            QCOMPARE(c.row, expected[i].row);
            QCOMPARE(c.name, f.w->table()[c.row].Name);
            QVERIFY(c.before);
            QCOMPARE(*c.before, expected[i].before);
            QCOMPARE(c.after, expected[i].after);
            QCOMPARE(c.unit, QString::fromLatin1(expected[i].unit));
            QCOMPARE(c.outside, expected[i].outside);
            QCOMPARE(c.range, QString::fromLatin1(expected[i].range));
        }
        QVERIFY(plan.anyOutside());
        QVERIFY(f.rig.drive.requests().isEmpty());
        QCOMPARE(f.rig.prompter.texts(),
                 QStringList{QStringLiteral("Please read RAM before saving configuration to a file.！")});
        QVERIFY(f.w->isEnabled());
    }

    // Reset Driver overwrites the drive and stores it: it asks through the
    // preview, which lists the defaults against the drive's values.
    void resetAsksFirst_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("Cancel sends nothing") << false;
        QTest::newRow("Write resets and stores") << true;
    }
    void resetAsksFirst()
    {
        QFETCH(bool, write);
        ParametersFixture f;
        f.rig.drive.setValue(Reg::Kp, 1234);
        QVERIFY(f.open());
        f.readRam();
        f.preview.answers = {write};

        f.click("reset");

        QCOMPARE(f.preview.plans.size(), 1);
        const WritePlan &plan = f.preview.plans[0];
        QCOMPARE(
            plan.note,
            QStringLiteral("Reset Driver writes the factory defaults and then stores them in the drive's EEPROM."));
        // The drive's factory peak current and micro step differ from the reset's defaults too.
        QCOMPARE(plan.changes.size(), 3);
        QCOMPARE(plan.changes[0].name, QStringLiteral("Current Loop Proportional Gain"));
        QCOMPARE(plan.changes[0].before, std::optional<float>(1234));
        QCOMPARE(plan.changes[0].after, 1000.0f);
        QCOMPARE(plan.changes[1].name, QStringLiteral("PeakCurrent"));
        QCOMPARE(plan.changes[1].before, std::optional<float>(3));
        QCOMPARE(plan.changes[1].after, 1.0f);
        QCOMPARE(plan.changes[2].name, QStringLiteral("MircoStep"));
        QVERIFY(!plan.anyOutside());
        if (!write) {
            QVERIFY(f.rig.drive.requests().isEmpty());
            QVERIFY(f.rig.prompter.boxes.isEmpty());
            QCOMPARE(f.rig.drive.eeprom().value(Reg::Kp), quint16(1000));
            QVERIFY(f.w->isEnabled() && f.button("reset")->isEnabled());
            return;
        }
        QCOMPARE(requests(f.rig.drive).last(), kStore);
        QCOMPARE(f.rig.prompter.texts(), QStringList{QStringLiteral("Reset finish successfully!")});
    }

    // Without a read, the drive's values are not known: every row is listed, marked unknown.
    void resetWithoutARead()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.preview.answers = {false};
        f.click("reset");
        QCOMPARE(f.preview.plans.size(), 1);
        QCOMPARE(f.preview.plans[0].changes.size(), 16);
        QVERIFY(!f.preview.plans[0].changes[0].before);
        QVERIFY(f.rig.drive.requests().isEmpty());
    }

    // The drive answers each write with a good echo but keeps its old value
    // in some registers: only the read-back tells.
    void writeRamVerifiesWhatTheDriveHolds_data()
    {
        QTest::addColumn<bool>("ignores");
        QTest::newRow("drive takes every value") << false;
        QTest::newRow("drive keeps its old peak current and damping") << true;
    }
    void writeRamVerifiesWhatTheDriveHolds()
    {
        QFETCH(bool, ignores);
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        loadFile(f, {{2, "2.5"}, {13, "3000"}});
        if (ignores) {
            f.rig.drive.ignoreWritesTo(Reg::PeakCurrent);
            f.rig.drive.ignoreWritesTo(Reg::ElecDamping);
        }

        f.click("writedata");

        QList<Req> reads;
        for (quint16 r : kParameterOrder)
            reads << Req{3, r, 1};
        QCOMPARE(requests(f.rig.drive).mid(16), reads);
        QCOMPARE(f.rig.prompter.boxes.size(), 2);
        const ScriptedPrompter::Box result = f.rig.prompter.boxes[1];
        if (ignores) {
            QCOMPARE(result.text, QStringLiteral("The drive does not hold what was written:\n"
                                                 "PeakCurrent: sent 2.5 A, read back 3 A\n"
                                                 "Electronic Damp: sent 3000, read back 1000\n"
                                                 "The write was not verified."));
            QCOMPARE(result.title, QStringLiteral("Write not verified"));
            QCOMPARE(result.icon, MsgIcon::Exclamation);
        } else {
            QCOMPARE(result.text, QStringLiteral("Write drive finish!"));
            QCOMPARE(result.title, QStringLiteral("Prompt"));
        }
        QVERIFY(f.w->isEnabled());
        QCOMPARE(f.label(), QStringLiteral("Read and Write Parameters to Drive"));

        // Write EEprom says so when the RAM was not verified; No sends nothing.
        f.rig.prompter.boxes.clear();
        f.rig.drive.clearRequests();
        f.rig.prompter.answers = {MsgResult::No};
        f.click("EEProm");
        QCOMPARE(f.rig.prompter.texts(),
                 QStringList{ignores ? kConfirmEeprom + "\nThe drive's RAM was not verified after the last write: it "
                                                        "may not hold what was sent."
                                     : kConfirmEeprom});
        QVERIFY(f.rig.drive.requests().isEmpty());

        // The next preview compares with what the drive was read back to hold.
        f.preview.answers = {false};
        f.click("writedata");
        const QList<WriteChange> changes = f.preview.plans.last().changes;
        QCOMPARE(changes.size(), ignores ? 2 : 0);
    }

    // A reset the drive does not take is never stored.
    void resetStoresOnlyAVerifiedSet()
    {
        ParametersFixture f;
        f.rig.drive.setValue(Reg::Kp, 1234);
        f.rig.drive.ignoreWritesTo(Reg::Kp);
        QVERIFY(f.open());

        f.click("reset");

        QVERIFY(!requests(f.rig.drive).contains(kStore));
        QCOMPARE(f.rig.drive.requests().size(), 32);
        QCOMPARE(f.rig.prompter.texts(),
                 QStringList{QStringLiteral("The drive does not hold what was written:\n"
                                            "Current Loop Proportional Gain: sent 1000, read back 1234\n"
                                            "The write was not verified.")});
        QCOMPARE(f.rig.drive.eeprom().value(Reg::Ki), quint16(200));
        QVERIFY(f.w->isEnabled());
    }

    // The read-back itself failing is a communication failure, as a failed read is.
    void readBackFailureClosesTheWindow()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        f.afterRequests(16, [&] { f.rig.drive.injectFault(SimFault::NoReply); });
        f.click("writedata");
        QCOMPARE(f.rig.drive.requests().size(), 16 + 12);
        QCOMPARE(f.rig.prompter.texts().mid(1), QStringList{kComErr});
        QVERIFY(f.closedAndGone());
    }

    // A value edited in the grid, in the unit the grid shows, against the parameter's setting range.
    void editInPlace_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown"); // empty: refused
        QTest::addColumn<QString>("message");
        const QString kept = QStringLiteral("\nThe value was not changed.");
        QTest::newRow("micro step 32, double-click") << "double-click" << 3 << "32"
                                                     << "32"
                                                     << "";
        QTest::newRow("peak current 2.456 A, F2: held as 2.46") << "F2" << 2 << "2.456"
                                                                << "2.46"
                                                                << "";
        QTest::newRow("filtering time 6.4 ms, Enter") << "Enter" << 15 << "6.4"
                                                      << "6.4"
                                                      << "";
        QTest::newRow("peak current 60 A") << "F2" << 2 << "60"
                                           << ""
                                           << "PeakCurrent: \"60\" is not a value from above 0 to 8.3 A." + kept;
        QTest::newRow("peak current 0 A") << "F2" << 2 << "0"
                                          << ""
                                          << "PeakCurrent: \"0\" is not a value from above 0 to 8.3 A." + kept;
        QTest::newRow("peak current 0.001 A, held as 0 A")
            << "F2" << 2 << "0.001"
            << ""
            << "PeakCurrent: \"0.001\" is not a value from above 0 to 8.3 A." + kept;
        QTest::newRow("micro step 0") << "F2" << 3 << "0"
                                      << ""
                                      << "MircoStep: \"0\" is not a value from 1 to 512." + kept;
        QTest::newRow("filtering time 16 ms") << "F2" << 15 << "16"
                                              << ""
                                              << "Pulse Filtering Time: \"16\" is not a value from 0 to 6.4 ms." + kept;
        QTest::newRow("not a number") << "F2" << 13 << "12abc"
                                      << ""
                                      << "Electronic Damp: \"12abc\" is not a value from 1 to 6000." + kept;
    }
    void editInPlace()
    {
        QFETCH(QString, how);
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        const QStringList before = f.gridColumn(2);
        QVERIFY(!marked(f, row));

        QLineEdit *editor = openEditor(f, row, how);
        QVERIFY(editor);
        QCOMPARE(editor->text(), before[row]);
        typeInto(editor, typed);

        QStringList after = before;
        if (shown.isEmpty()) {
            QCOMPARE(f.rig.prompter.texts(), QStringList{message});
            QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Prompt"));
            QCOMPARE(f.gridColumn(2), before);
            QVERIFY(!marked(f, row));
        } else {
            QVERIFY2(f.rig.prompter.boxes.isEmpty(), qPrintable(f.rig.prompter.texts().join(QLatin1Char('|'))));
            after[row] = shown;
            QCOMPARE(f.gridColumn(2), after);
            QCOMPARE(Numbers::shortest(double(f.w->table()[row].Value)), shown);
            QVERIFY(marked(f, row));
            QVERIFY(!marked(f, row == 3 ? 4 : 3)); // only the edited row
            // The database holds the edited value as a load would have put it there.
            QCOMPARE(DbFile(f.dir()).names().size(), 16);
        }
        QVERIFY(f.rig.drive.requests().isEmpty());
    }

    // An edited value is what Write RAM previews and writes; once the drive
    // is read back to hold it, the row is no longer marked.
    void editedValueIsWritten()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        typeInto(openEditor(f, 13, QStringLiteral("F2")), QStringLiteral("2500"));
        QVERIFY(marked(f, 13));

        f.click("writedata");

        QCOMPARE(f.preview.plans.size(), 1);
        QCOMPARE(f.preview.plans[0].changes.size(), 1);
        QCOMPARE(f.preview.plans[0].changes[0].name, QStringLiteral("Electronic Damp"));
        QCOMPARE(f.preview.plans[0].changes[0].after, 2500.0f);
        QVERIFY(requests(f.rig.drive).contains((Req{6, Reg::ElecDamping, 2500})));
        QCOMPARE(f.rig.drive.readValue(Reg::ElecDamping), quint16(2500));
        QCOMPARE(f.rig.prompter.texts().last(), QStringLiteral("Write drive finish!"));
        QVERIFY(!marked(f, 13));
    }

    // The compare view: drive, pending, file and factory default side by side.
    void compareView()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        loadFile(f, {{1, "250"}});
        QAction *action = f.w->findChild<QAction *>(QStringLiteral("ShowCompare"));
        QVERIFY(action);
        action->trigger();
        auto *view = f.w->findChild<QDialog *>(QStringLiteral("ParamCompare"));
        QVERIFY(view && view->isVisible());
        auto *list = view->findChild<QTableWidget *>(QStringLiteral("ParamCompareList"));
        const auto rowText = [list](int r) {
            QStringList out;
            for (int c = 0; c < list->columnCount(); ++c)
                out << list->item(r, c)->text();
            return out;
        };
        const auto visibleRows = [list] {
            QList<int> out;
            for (int r = 0; r < list->rowCount(); ++r)
                if (!list->isRowHidden(r))
                    out << r;
            return out;
        };
        QCOMPARE(list->rowCount(), 16);
        // mark, name, drive, pending, file, factory default, unit
        QCOMPARE(rowText(0), (QStringList{"", "Current Loop Proportional Gain", "1000", "1000", "", "1000", ""}));
        QCOMPARE(rowText(1), (QStringList{"≠", "Current Loop Integral Gain", "200", "250", "", "200", ""}));
        QCOMPARE(rowText(2), (QStringList{"≠", "PeakCurrent", "3", "3", "", "1", "A"})); // the drive's own 3 A
        QVERIFY(list->item(1, 1)->font().bold());
        QVERIFY(!list->item(0, 1)->font().bold());
        QVERIFY(list->isColumnHidden(4)); // no file chosen

        auto *only = view->findChild<QCheckBox *>(QStringLiteral("ParamCompareOnlyDiffs"));
        QCOMPARE(only->text(), QStringLiteral("Only differences"));
        QTest::mouseClick(only, Qt::LeftButton, {}, QPoint(4, only->height() / 2));
        QCOMPARE(visibleRows(), (QList<int>{1, 2, 3}));

        // A file for the file column; its damping of 3000 makes that row differ too.
        const QString path = QDir(f.dir()).filePath(QStringLiteral("other.kvd"));
        writeBytes(path, fileOf(f.w->table(), {{13, "3000"}}));
        f.dialogs.openAnswers << path;
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("ParamCompareFile")), Qt::LeftButton);
        QVERIFY(!list->isColumnHidden(4));
        QCOMPARE(rowText(13), (QStringList{"≠", "Electronic Damp", "1000", "1000", "3000", "1000", ""}));
        QCOMPARE(visibleRows(), (QList<int>{1, 2, 3, 13}));

        // A write brings drive and pending together; the view follows.
        f.click("writedata");
        QCOMPARE(rowText(1).mid(2, 2), (QStringList{"250", "250"}));
    }

    // The values read are kept; Restore writes them back through the same
    // preview and read-back, and the grid shows them again.
    void restoreUndoesAWrite()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        QAction *restore = f.w->findChild<QAction *>(QStringLiteral("RestoreSnapshot"));
        QVERIFY(restore);
        restore->trigger(); // nothing read yet
        QCOMPARE(f.rig.prompter.texts(),
                 QStringList{QStringLiteral("There is no snapshot to restore yet: Read RAM takes one.")});
        QVERIFY(f.preview.snapshotCalls.isEmpty());
        f.rig.prompter.boxes.clear();

        f.readRam();
        const QStringList read = f.gridColumn(2);
        loadFile(f, {{0, "1500"}, {13, "3000"}});
        f.click("writedata");
        QCOMPARE(f.rig.drive.readValue(Reg::Kp), quint16(1500));
        f.rig.prompter.boxes.clear();
        f.rig.drive.clearRequests();
        f.preview.plans.clear();

        f.preview.snapshotAnswers = {0};
        restore->trigger();

        QCOMPARE(f.preview.snapshotCalls.value(0),
                 (QStringList{"1: read by Read RAM", "2: on the drive before Write RAM"}));
        QCOMPARE(f.preview.plans.size(), 1);
        const WritePlan &plan = f.preview.plans[0];
        QCOMPARE(plan.note, QStringLiteral("Restore writes back the values of snapshot 1: read by Read RAM."));
        QCOMPARE(plan.changes.size(), 2);
        QCOMPARE(plan.changes[0].before, std::optional<float>(1500));
        QCOMPARE(plan.changes[0].after, 1000.0f);
        QCOMPARE(plan.changes[1].after, 1000.0f);
        QCOMPARE(f.rig.drive.readValue(Reg::Kp), quint16(1000));
        QCOMPARE(f.rig.drive.readValue(Reg::ElecDamping), quint16(1000));
        QCOMPARE(f.rig.drive.requests().size(), 32); // written and read back
        QCOMPARE(f.rig.prompter.texts(), QStringList{QStringLiteral("Write drive finish!")});
        QCOMPARE(f.gridColumn(2), read);
        QVERIFY(!marked(f, 0));

        // Cancel in the preview, or no snapshot chosen, sends nothing.
        f.rig.drive.clearRequests();
        f.preview.snapshotAnswers = {1, -1};
        f.preview.answers = {false};
        restore->trigger();
        restore->trigger();
        QVERIFY(f.rig.drive.requests().isEmpty());
        QCOMPARE(f.preview.snapshotCalls.last().size(), 3); // the restore took one of the drive before it
    }

    // The grid keeps its "Setting Range" texts; each says in its tooltip what
    // the edit check and the previews enforce, and names the text where the
    // two differ. The edit check and the preview go by the enforced range.
    void rangeTextsNameWhatIsEnforced()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        const QStringList texts = f.gridColumn(3);
        QCOMPARE(texts[11], QStringLiteral("10--3000 Unit：ms"));
        QCOMPARE(texts[4], QStringLiteral("0--3500"));
        const auto tip = [&](int row) { return f.grid()->model()->index(row, 3).data(Qt::ToolTipRole).toString(); };
        QCOMPARE(tip(11), QStringLiteral("Enforced: 1 to 10000 ms (SystemConfig's setting); the table's text says "
                                         "10--3000 Unit：ms"));
        QCOMPARE(tip(3), QStringLiteral("Enforced: 1 to 512 (SystemConfig's setting)"));

        // 5000 ms lies outside the text but inside what SystemConfig takes: accepted, and said so.
        typeInto(openEditor(f, 11, QStringLiteral("F2")), QStringLiteral("5000"));
        QVERIFY(f.rig.prompter.boxes.isEmpty());
        QCOMPARE(f.gridColumn(2)[11], QStringLiteral("5000"));
        QCOMPARE(f.gridColumn(3), texts);
        QCOMPARE(tip(11), QStringLiteral("Enforced: 1 to 10000 ms (SystemConfig's setting); the table's text says "
                                         "10--3000 Unit：ms (not yet written to the drive)"));
        typeInto(openEditor(f, 4, QStringLiteral("F2")), QStringLiteral("12000"));
        QVERIFY(f.rig.prompter.boxes.isEmpty());

        f.preview.answers = {false};
        f.click("writedata");
        QCOMPARE(f.preview.plans.size(), 1);
        const WritePlan &plan = f.preview.plans[0];
        QCOMPARE(plan.changes.size(), 2);
        QCOMPARE(plan.changes[0].row, 4);
        QCOMPARE(plan.changes[0].range, QStringLiteral("0 to 13000"));
        QCOMPARE(plan.changes[0].rangeNote,
                 QStringLiteral("Enforced: 0 to 13000 (SystemConfig's setting); the table's text says 0--3500"));
        QCOMPARE(plan.changes[1].row, 11);
        QCOMPARE(plan.changes[1].rangeNote, f.w->table()[11].rangeNote());

        // The dialog shows the enforced range with the same note.
        WritePreviewDialog dialog(plan);
        auto *list = dialog.findChild<QTableWidget *>(QStringLiteral("WritePreviewList"));
        QVERIFY(list);
        QCOMPARE(list->item(0, 4)->text(), QStringLiteral("0 to 13000"));
        QCOMPARE(list->item(0, 4)->toolTip(), plan.changes[0].rangeNote);
        QVERIFY(f.rig.drive.requests().isEmpty());
    }

    // The dialog itself: Write stays off while a value outside its range is listed and not confirmed.
    void previewDialogHoldsBackOutsideValues_data()
    {
        QTest::addColumn<bool>("outside");
        QTest::newRow("all inside") << false;
        QTest::newRow("one outside") << true;
    }
    void previewDialogHoldsBackOutsideValues()
    {
        QFETCH(bool, outside);
        WritePlan plan;
        plan.changes << WriteChange{3, QStringLiteral("MircoStep"), 16.0f, 32.0f, QString(), false, "1 to 512", QString()};
        if (outside)
            plan.changes << WriteChange{2, QStringLiteral("PeakCurrent"), 1.0f, 60.0f, "A", true, "above 0 to 8.3 A", QString()};
        WritePreviewDialog dialog(plan);
        dialog.show();
        QCOMPARE(dialog.objectName(), QStringLiteral("WritePreview"));
        auto *list = dialog.findChild<QTableWidget *>(QStringLiteral("WritePreviewList"));
        auto *confirm = dialog.findChild<QCheckBox *>(QStringLiteral("WriteOutsideRange"));
        auto *write = dialog.findChild<QPushButton *>(QStringLiteral("WritePreviewWrite"));
        QVERIFY(list && confirm && write);
        QCOMPARE(list->rowCount(), outside ? 2 : 1);
        QStringList first;
        for (int c = 0; c < list->columnCount(); ++c)
            first << list->item(0, c)->text();
        QCOMPARE(first, (QStringList{"MircoStep", "16", "→ 32", "", "1 to 512"}));
        QCOMPARE(confirm->isVisible(), outside);
        QCOMPARE(confirm->text(), QStringLiteral("Write values outside their range"));
        if (outside) {
            QCOMPARE(list->item(1, 4)->text(), QStringLiteral("OUTSIDE above 0 to 8.3 A"));
            QVERIFY(list->item(1, 0)->font().bold());
            QVERIFY(!write->isEnabled());
            QTest::mouseClick(write, Qt::LeftButton);
            QVERIFY(dialog.isVisible()); // nothing accepted yet
            QTest::mouseClick(confirm, Qt::LeftButton, {}, QPoint(4, confirm->height() / 2));
            QVERIFY(confirm->isChecked());
        }
        QVERIFY(write->isEnabled());
        // Enter alone takes Cancel, the default button.
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        dialog.show();
        QTest::mouseClick(write, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TstParametersWorkflow)
#include "tst_parameters_workflow.moc"
