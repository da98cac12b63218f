// The SystemConfig window's form: frames, controls, names and keyboard order.
#include "config/ConfigTables.h"
#include "config/SystemConfigWindow.h"
#include "shell/Twips.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
// A frame with its caption; the controls go into the returned inner widget,
// which keeps the window's plain font under a bold caption.
QWidget *frame(QWidget *parent, const QString &caption, bool bold, const QString &name)
{
    auto *box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    // The caption font starts as a copy of the parent's, so only the weight differs from the
    // window's font.
    QFont captionFont = parent->font();
    captionFont.setBold(bold);
    box->setFont(captionFont);
    auto *inner = new QWidget(box);
    QFont plain = parent->font();
    plain.setBold(false); // set explicitly, or the caption's weight is inherited
    inner->setFont(plain);
    auto *outer = new QVBoxLayout(box);
    outer->setContentsMargins(6, 2, 6, 4);
    // The inner widget is already a child of the group box, so callers reach the box itself
    // through parentWidget().
    outer->addWidget(inner);
    return inner;
}

QLabel *label(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLineEdit *box(const QString &name, const QString &text, int widthPx, QWidget *parent)
{
    auto *b = new QLineEdit(text, parent);
    b->setObjectName(name);
    b->setFixedWidth(widthPx);
    return b;
}

// Joins a control name and an index, so "Text1" and 8 give "Text1_8". The index in the name is the
// one used for the member array.
QString element(const char *control, int i)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(control)).arg(i);
}

QGridLayout *grid(QWidget *w)
{
    auto *g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(4);
    return g;
}

// Changes two roles in a copy of the button's palette and leaves the rest alone. Native styles may
// paint the button face their own way and ignore the Button role.
void colour(QPushButton *b, const QColor &c)
{
    QPalette pal = b->palette();
    pal.setColor(QPalette::Button, c);
    pal.setColor(QPalette::ButtonText, Qt::white);
    b->setPalette(pal);
}
} // namespace

// Sets up the window first, then builds the four frames from top to bottom, and links the keyboard
// order last.
void SystemConfigWindow::buildForm()
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("SystemConfig"));
    QFont f(QStringLiteral("MS Sans Serif"));
    // The fractional size needs the floating-point setter; the integer one would drop the .75.
    f.setPointSizeF(9.75);
    // This has to come before the frames are built, because frame() copies the parent's font when
    // it runs.
    setFont(f);
    setFixedSize(twips(7920), twips(6435));
    move(twips(3500), twips(500));

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(6, 4, 6, 6);
    v->setSpacing(3);
    // Each builder returns the inner widget, which already sits in its group box's layout, so it
    // is the box that goes into the window's layout.
    v->addWidget(buildStepperFrame()->parentWidget());
    v->addWidget(buildSmootherFrame()->parentWidget());
    v->addWidget(buildResonanceFrame()->parentWidget());
    v->addWidget(buildPulserFrame()->parentWidget());
    // The chain uses the member arrays the builders fill, so it can only be made once all four
    // have run.
    setTabOrderChain();
}

QWidget *SystemConfigWindow::buildStepperFrame()
{
    QWidget *inner = frame(this, QStringLiteral("StepperConfig"), true, QStringLiteral("StepperConfig"));
    auto *g = grid(inner);
    // First row: PeakCur, MircoStep, Elec Damp; second row: Idle Current, Idle time.
    for (size_t r = 0; r < ConfigTables::Settings.size(); ++r) {
        const ConfigTables::SettingRule &rule = ConfigTables::Settings[r];
        QLineEdit *b = box(element("Text1", rule.element), QString::fromUtf8(rule.designText), 56, inner);
        // Boxes are stored under the table's element number, not the row r, so the array index
        // agrees with the object name and with the tab order list.
        Text1[size_t(rule.element)] = b;
        const int row = r < 3 ? 0 : 1;
        // Settings 0 to 2 fill the first row and later ones restart at column 0. Setting 4 gets
        // its label in grid column 2 and its box in column 3.
        const int col = r < 3 ? int(r) : int(r) - 3;
        g->addWidget(label(QString::fromUtf8(rule.label), inner), row, col * 2);
        g->addWidget(b, row, col * 2 + 1);
    }

    // Left to right: CommandType, ActiveEdge, DirectionDef; each pair of
    // buttons is one exclusive group inside its own frame.
    struct Group {
        const char *caption;
        int first;
        int selected;
    };
    // Each entry names the first of two neighbouring elements and the one selected at the start.
    // {"ActiveEdge", 0, 1} builds elements 0 and 1 and selects 1.
    const Group groups[] = {{"CommandType", 2, 3}, {"ActiveEdge", 0, 1}, {"DirectionDef", 4, 4}};
    auto *options = new QHBoxLayout;
    options->setSpacing(6);
    for (const Group &grp : groups) {
        auto *gb = new QGroupBox(QLatin1String(grp.caption), inner);
        gb->setObjectName(QLatin1String(grp.caption));
        auto *h = new QHBoxLayout(gb);
        h->setContentsMargins(6, 0, 6, 2);
        for (int e = grp.first; e < grp.first + 2; ++e) {
            // Radio buttons exclude each other among siblings of one parent, so each pair needs
            // its own group box as parent.
            auto *rb = new QRadioButton(QLatin1String(ConfigTables::OptionTexts[size_t(e)]), gb);
            rb->setObjectName(element("Option1", e));
            rb->setChecked(e == grp.selected);
            // The window filters the events of its option buttons itself.
            rb->installEventFilter(this);
            Option1[size_t(e)] = rb;
            h->addWidget(rb);
        }
        options->addWidget(gb);
    }
    // Command type is shown but never changed from here.
    Option1[2]->parentWidget()->setEnabled(false);
    // The buttons are disabled on their own as well, so enabling the group box again would not
    // make them selectable.
    Option1[2]->setEnabled(false);
    Option1[3]->setEnabled(false);
    // The options cross all six columns, which are the three label and box pairs above them.
    g->addLayout(options, 2, 0, 1, 6);
    return inner;
}

QWidget *SystemConfigWindow::buildSmootherFrame()
{
    QWidget *inner = frame(this, QStringLiteral("Pulse Smoother"), false, QStringLiteral("PulseSmoother"));
    auto *h = new QHBoxLayout(inner);
    h->setContentsMargins(0, 0, 0, 0);
    Check2 = new QCheckBox(QStringLiteral("Pulse Filter Enable"), inner);
    Check2->setObjectName(QStringLiteral("Check2"));
    // The box starts in the partial state, claiming neither on nor off. As it stays tristate,
    // clicks also pass through the partial state: from partial to checked, then unchecked, then
    // partial again.
    Check2->setTristate(true);
    Check2->setCheckState(Qt::PartiallyChecked);
    h->addWidget(Check2);
    // The stretch takes the spare width, which moves the filtering time to the right; the fixed
    // spacing at the end keeps it off the edge.
    h->addStretch(1);
    h->addWidget(new QLabel(QStringLiteral("Filtering time："), inner));
    Text3 = box(QStringLiteral("Text3"), QStringLiteral("3"), 44, inner);
    Text3->setFrame(false);
    Text3->setAlignment(Qt::AlignCenter);
    h->addWidget(Text3);
    h->addWidget(new QLabel(QStringLiteral("ms"), inner));
    h->addSpacing(40);
    return inner;
}

QWidget *SystemConfigWindow::buildResonanceFrame()
{
    QWidget *inner = frame(this, QStringLiteral("1st ResonanceArea"), true, QStringLiteral("ResonanceArea1"));
    auto *g = grid(inner);
    for (size_t r = 0; r < ConfigTables::Resonance.size(); ++r) {
        const ConfigTables::ResonanceRow &row = ConfigTables::Resonance[r];
        QLineEdit *b = box(element("Text2", row.box), QString(), 56, inner);
        // The box and the slider of one row have separate element numbers, so each goes into its
        // array under its own number.
        Text2[size_t(row.box)] = b;
        auto *s = new QSlider(Qt::Horizontal, inner);
        s->setObjectName(element("Slider1", row.slider));
        // Slider positions are whole numbers from 0 up, and a position set beyond the row's
        // maximum is held at that maximum.
        s->setRange(0, row.maximum);
        s->setTickInterval(row.tick);
        s->setTickPosition(QSlider::TicksBelow);
        s->setSingleStep(1);
        s->setPageStep(row.pageStep);
        s->setTracking(false); // a drag is written once, where it ends
        Slider1[size_t(row.slider)] = s;
        auto *l = label(QString::fromUtf8(row.label), inner);
        l->setMinimumWidth(48);
        g->addWidget(l, int(r), 0);
        g->addWidget(b, int(r), 1);
        g->addWidget(s, int(r), 2);
    }
    // Only the slider column grows, so the sliders take the width left by the labels and boxes.
    g->setColumnStretch(2, 1);
    return inner;
}

QWidget *SystemConfigWindow::buildPulserFrame()
{
    QWidget *inner = frame(this, QStringLiteral("InternalPulser"), true, QStringLiteral("InternalPulser"));
    auto *v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);

    Slider4 = new QSlider(Qt::Horizontal, inner);
    Slider4->setObjectName(QStringLiteral("Slider4"));
    // The range comes before the value, since setValue() bounds its argument to the range in force
    // at that moment.
    Slider4->setRange(ConfigTables::SpeedMin, ConfigTables::SpeedMax);
    Slider4->setValue(ConfigTables::SpeedMin);
    Slider4->setTickInterval(500);
    Slider4->setTickPosition(QSlider::TicksBelow);
    Slider4->setSingleStep(10);
    Slider4->setPageStep(500);
    // During a drag valueChanged waits for the release, while keyboard and page steps still report
    // at once.
    Slider4->setTracking(false);
    v->addWidget(Slider4);

    auto *row2 = new QHBoxLayout;
    row2->setSpacing(6);
    // Starts at the same number as the slider, so the two agree before anything moves. Read with
    // the unit beside it, 250 means 2.5 rps.
    Label2 = new QLabel(QString::number(ConfigTables::SpeedMin), inner);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFrameShape(QFrame::Box);
    Label2->setAlignment(Qt::AlignCenter);
    // A label does not paint its Window colour unless the background is filled, so the grey below
    // would not show without this.
    Label2->setAutoFillBackground(true);
    QPalette pal = Label2->palette();
    pal.setColor(QPalette::Window, QColor(224, 224, 224));
    Label2->setPalette(pal);
    Label2->setFixedWidth(56);
    row2->addWidget(Label2);
    row2->addWidget(new QLabel(QStringLiteral("× 0.01 rps"), inner));
    row2->addStretch(1);
    const char *checks[] = {"Bidirectional", "Positive"};
    for (int i = 0; i < 2; ++i) {
        // Index 0 is Bidirectional and index 1 Positive, in the order of the captions.
        Check1[size_t(i)] = new QCheckBox(QLatin1String(checks[i]), inner);
        Check1[size_t(i)]->setObjectName(element("Check1", i));
        Check1[size_t(i)]->setChecked(true);
        row2->addWidget(Check1[size_t(i)]);
    }
    row2->addStretch(1);
    row2->addWidget(label(QStringLiteral("Interval:(ms):"), inner));
    // Only elements 4 to 6 of Text4 are filled here, numbered after their object names and not
    // their place on screen.
    Text4[6] = box(element("Text4", 6), QStringLiteral("50"), 56, inner);
    row2->addWidget(Text4[6]);
    v->addLayout(row2);

    auto *row3 = new QHBoxLayout;
    row3->setSpacing(6);
    row3->addWidget(label(QStringLiteral("Repeats:"), inner));
    Text4[5] = box(element("Text4", 5), QStringLiteral("5"), 56, inner);
    row3->addWidget(Text4[5]);
    row3->addSpacing(12);
    row3->addWidget(label(QStringLiteral("Distance(r):"), inner));
    Text4[4] = box(element("Text4", 4), QStringLiteral("10"), 56, inner);
    row3->addWidget(Text4[4]);
    row3->addStretch(1);
    // Start and Stop share one place; only one of them shows at a time.
    auto *place = new QGridLayout;
    place->setContentsMargins(0, 0, 0, 0);
    const char *captions[] = {"Start", "Stop"};
    const QColor colours[] = {QColor(0, 160, 0), QColor(208, 0, 0)};
    for (int i = 0; i < 2; ++i) {
        auto *b = new QPushButton(QLatin1String(captions[i]), inner);
        b->setObjectName(element("Command4", i));
        b->setFixedSize(96, 26);
        colour(b, colours[i]);
        // Both buttons go into cell 0, 0, with Start as index 0 and Stop as index 1. Whoever shows
        // one has to hide the other, or they overlap.
        place->addWidget(b, 0, 0);
        Command4[size_t(i)] = b;
    }
    // Start is the one visible at first; a hidden widget is left out of the layout.
    Command4[1]->hide();
    row3->addLayout(place);
    v->addLayout(row3);
    return inner;
}

void SystemConfigWindow::setTabOrderChain()
{
    // Every entry must have been built by now, so the settings table has to supply elements 0, 1,
    // 5, 8 and 9. Hidden or disabled controls may stand in the list: Tab passes over them until
    // they can take focus.
    const QList<QWidget *> order{Text1[8],    Text1[9],    Text1[5],   Text2[2],   Text2[3], Slider1[0], Slider1[1],
                                 Command4[0], Command4[1], Slider4,    Text4[4],   Text4[5], Option1[5], Option1[4],
                                 Option1[2],  Option1[3],  Option1[0], Option1[1], Text1[0], Text1[1],   Text4[6],
                                 Check1[1],   Check1[0],   Text3,      Check2};
    // Each call places one control right after the one before it, so the pairs have to be linked
    // from front to back.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}
