/*
 * Drives MessageBoxPrompter through real message boxes, checking both what the box displays and
 * which MsgResult comes back. Since show() holds the caller until the box is answered, a test
 * first arms whenBoxIsUp and then calls show(). The timer fires inside the box's event loop, where
 * the callback inspects the box and clicks a button, which lets show() return so the results can
 * be compared.
 */
#include "shell/MessageBoxPrompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <functional>

// QTest keeps table values in QVariant, so these types must be registered before addColumn and
// QFETCH can use them.
Q_DECLARE_METATYPE(MsgButtons)
Q_DECLARE_METATYPE(MsgResult)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace
{
// Runs `act` on the message box as soon as it is up (from its own event loop).
void whenBoxIsUp(std::function<void(QMessageBox *)> act)
{
    // On the heap because it must outlive this function, which returns before the box exists.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Deletion waits for the event loop, so the timer and this lambda stay valid for the
            // lines below. Stopping first keeps act from running twice if it processes events
            // itself.
            poll->deleteLater();
            poll->stop();
            act(box);
        }
    });
    // Zero interval means a tick whenever the loop is idle; ticks that find no modal message box
    // simply try again.
    poll->start(0);
}
} // namespace

// The message boxes the program shows on screen.
class TstMessageBoxPrompter : public QObject
{
    Q_OBJECT
private slots:
    // A name from a file, a path or a device reaches the box as it is spelled.
    void textIsShownAsPlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("bold markup in a name") << QStringLiteral("The file could not be loaded:\n/tmp/<b>x</b>.kvd");
        QTest::newRow("image tag") << QStringLiteral("<img src=\"/etc/passwd\"> = 5");
        QTest::newRow("entity") << QStringLiteral("a &amp; b &lt; c");
        QTest::newRow("whole document") << QStringLiteral("<html><body><h1>big</h1></body></html>");
    }
    void textIsShownAsPlainText()
    {
        QFETCH(QString, text);
        MessageBoxPrompter prompter;
        QString title, shown;
        // Starting from AutoText makes the PlainText checks fail if the callback never reads the
        // real formats.
        Qt::TextFormat format = Qt::AutoText, labelFormat = Qt::AutoText;
        whenBoxIsUp([&](QMessageBox *box) {
            title = box->windowTitle();
            format = box->textFormat();
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                labelFormat = label->textFormat();
            }
            // The click comes last because it ends the box the lines above read from.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        QCOMPARE(prompter.show(text, QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Exclamation), MsgResult::Ok);
        QCOMPARE(title, QStringLiteral("Prompt"));
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(labelFormat, Qt::PlainText);
        QCOMPARE(shown, text);
    }

    void answerIsTheButtonClicked_data()
    {
        QTest::addColumn<MsgButtons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("click");
        QTest::addColumn<MsgResult>("answer");
        QTest::newRow("OK") << MsgButtons::Ok << QMessageBox::Ok << MsgResult::Ok;
        QTest::newRow("Cancel of OK/Cancel") << MsgButtons::OkCancel << QMessageBox::Cancel << MsgResult::Cancel;
        QTest::newRow("Yes") << MsgButtons::YesNo << QMessageBox::Yes << MsgResult::Yes;
        QTest::newRow("No") << MsgButtons::YesNo << QMessageBox::No << MsgResult::No;
        QTest::newRow("Cancel of Yes/No/Cancel") << MsgButtons::YesNoCancel << QMessageBox::Cancel << MsgResult::Cancel;
    }
    void answerIsTheButtonClicked()
    {
        QFETCH(MsgButtons, buttons);
        QFETCH(QMessageBox::StandardButton, click);
        QFETCH(MsgResult, answer);
        MessageBoxPrompter prompter;
        // The clicked button must belong to the row's set, as button() returns null for one the
        // box lacks.
        whenBoxIsUp([click](QMessageBox *box) { QTest::mouseClick(box->button(click), Qt::LeftButton); });
        QCOMPARE(prompter.show(QStringLiteral("Please confirm"), QStringLiteral("Prompt"), buttons, MsgIcon::Question),
                 answer);
    }
};

QTEST_MAIN(TstMessageBoxPrompter)
#include "tst_messageboxprompter.moc"
