#pragma once

#include "shell/Twips.h"

#include <QString>
#include <QWidget>
#include <span>

// A window's controls as data. Each window lists its controls in a constexpr
// table in its own .cpp file: the object name, the class, the caption and
// the place in twips, in the order they are made (the stacking order).
// Form::build makes them; the window then takes the ones it keeps by name
// (Form::get) and gives them what a table does not hold: items, ranges,
// colours, tool tips, connections.
namespace Form
{

// Makes a control of class W inside `parent`, with `text` as its caption
// where it has one (setText, or setTitle for a group box).
using Make = QWidget *(*)(QWidget *parent, const QString &text);

template <typename W> QWidget *make(QWidget *parent, const QString &text)
{
    auto *w = new W(parent);
    if (!text.isEmpty()) {
        if constexpr (requires { w->setText(text); })
            w->setText(text);
        else if constexpr (requires { w->setTitle(text); })
            w->setTitle(text);
    }
    return w;
}

struct Control {
    const char *name; // objectName: tests and users find the control by it
    Make make;        // Form::make<QPushButton>, Form::make<CircleShape> …
    const char *text; // caption, UTF-8; "" for none
    // Place in the parent, in twips (15 twips to a pixel). Width and height
    // 0: the control's own size at left, top. All four 0: a layout places it.
    int left = 0, top = 0, width = 0, height = 0;
    const char *parent = nullptr; // a control earlier in the table; none: the window
};

// Makes every control of `table` in its order, inside `root` or inside the
// control named as its parent.
void build(QWidget *root, std::span<const Control> table);

// Places `w` as `c` says (what build does for each control it makes).
void place(QWidget *w, const Control &c);

// The control `name` of `root`, which a table made with class W.
template <typename W> W *get(const QWidget *root, const char *name)
{
    W *w = root->findChild<W *>(QString::fromLatin1(name));
    Q_ASSERT_X(w, "Form::get", name);
    return w;
}

} // namespace Form
