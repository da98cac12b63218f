/*
 * Builds the captioned box that holds a frame's controls, and turns Enter or loss of focus in a
 * line edit into drive work. commitsOn() stores a closure per box in commits_ and makes this
 * object the box's event filter; eventFilter() then looks the box up and runs its closure. The
 * closure hands the work to the window's queue, where it may run at once or wait.
 */
#include "config/ConfigFrame.h"

#include "link/Numbers.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ConfigFrame::ConfigFrame(const QString &caption, const QString &name, bool boldCaption, ConfigDrive &drive,
                         QWidget *window)
    : QGroupBox(caption, window), drive_(drive)
{
    setObjectName(name);
    QFont captionFont = window->font();
    captionFont.setBold(boldCaption);
    setFont(captionFont);
    inner_ = new QWidget(this);
    QFont plain = window->font();
    plain.setBold(false); // set explicitly, or the caption's weight is inherited
    inner_->setFont(plain);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 2, 6, 4);
    outer->addWidget(inner_);
}

double ConfigFrame::numberIn(const QLineEdit *box)
{
    return Numbers::leadingNumber(box->text());
}

bool ConfigFrame::movesWithinForm(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

QLabel *ConfigFrame::label(const QString &text) const
{
    auto *l = new QLabel(text, inner_);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLineEdit *ConfigFrame::box(const QString &name, const QString &text, int widthPx) const
{
    auto *b = new QLineEdit(text, inner_);
    b->setObjectName(name);
    b->setFixedWidth(widthPx);
    return b;
}

// Installs the layout on inner_, which can hold only one, so a frame calls this once at most and
// sets no other layout there.
QGridLayout *ConfigFrame::grid() const
{
    auto *g = new QGridLayout(inner_);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(4);
    return g;
}

// Enter followed by a focus change asks twice; the shared key lets the second request replace the
// first while that still waits.
void ConfigFrame::commitsOn(QLineEdit *box, std::function<void()> work)
{
    commits_.insert(box, [this, box, work = std::move(work)] { drive_.post(box, work); });
    box->installEventFilter(this);
}

bool ConfigFrame::eventFilter(QObject *watched, QEvent *event)
{
    const auto commit = commits_.constFind(watched);
    if (commit == commits_.cend())
        return QGroupBox::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        if (movesWithinForm(static_cast<QFocusEvent *>(event)->reason()))
            (*commit)();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: (*commit)(); return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return false;
    default: break;
    }
    // Pasted text would bypass the single-character check below.
    if (key->matches(QKeySequence::Paste))
        return true;
    const QString text = key->text();
    if (text.isEmpty())
        return false; // cursor movement, no character
    // Judges each key, not the resulting text: 1.2.3 can be typed, so the posted work has to cope
    // with it.
    const QChar c = text.at(0);
    const bool passes = text.size() == 1 && (c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')));
    return !passes;
}
