#include "shell/FormTable.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace
{
// Each placing rule once, a control inside another, and captions by class.
constexpr Form::Control kForm[] = {
    {"Frame1", Form::make<QGroupBox>, "Com Config", 240, 1320, 4470, 2280},
    {"Label1_0", Form::make<QLabel>, "Serial Port:", 360, 420, 1500, 330, "Frame1"},
    {"Label1_1", Form::make<QLabel>, "欠  压", 120, 840},
    {"openPort", Form::make<QPushButton>, "Open"},
};
} // namespace

// Forms as tables: Form::build makes the rows in order, names and places
// them in twips, inside the window or the row named as parent.
class TstFormTable : public QObject
{
    Q_OBJECT
private slots:
    void buildsNamesAndPlaces()
    {
        QWidget window;
        Form::build(&window, kForm);

        auto *frame = Form::get<QGroupBox>(&window, "Frame1");
        QCOMPARE(frame->parentWidget(), &window);
        QCOMPARE(frame->title(), QStringLiteral("Com Config"));
        QCOMPARE(frame->geometry(), QRect(16, 88, 298, 152)); // (240+7)/15 …

        auto *inner = Form::get<QLabel>(&window, "Label1_0");
        QCOMPARE(inner->parentWidget(), frame);
        QCOMPARE(inner->text(), QStringLiteral("Serial Port:"));
        QCOMPARE(inner->geometry(), twipsRect(360, 420, 1500, 330));

        // Width and height 0: the control's own size at its place.
        auto *own = Form::get<QLabel>(&window, "Label1_1");
        QCOMPARE(own->text(), QString::fromUtf8("欠  压"));
        QCOMPARE(own->pos(), QPoint(8, 56));
        QCOMPARE(own->size(), own->sizeHint());

        // All four 0: left to a layout, untouched by the table.
        QWidget elsewhere;
        const QRect untouched = (new QPushButton(&elsewhere))->geometry();
        auto *button = Form::get<QPushButton>(&window, "openPort");
        QCOMPARE(button->geometry(), untouched);
        QCOMPARE(button->text(), QStringLiteral("Open"));

        // Made in table order: the stacking order.
        const QObjectList children = window.children();
        QCOMPARE(children.size(), 3);
        QCOMPARE(children.at(0), frame);
        QCOMPARE(children.at(1), own);
        QCOMPARE(children.at(2), button);
    }
};

QTEST_MAIN(TstFormTable)
#include "tst_formtable.moc"
