/*
 * Turns a table of control rows into child widgets in one pass, each row finding its parent by
 * name among those already made.
 */
#include "shell/FormTable.h"

#include <QHash>

namespace Form
{

void place(QWidget *w, const Control &c)
{
    if (c.width == 0 && c.height == 0) {
        if (c.left == 0 && c.top == 0)
            return; // a layout places it
        w->adjustSize();
        w->move(twips(c.left), twips(c.top));
        return;
    }
    w->setGeometry(twipsRect(c.left, c.top, c.width, c.height));
}

void build(QWidget *root, std::span<const Control> table)
{
    QHash<QString, QWidget *> made;
    for (const Control &c : table) {
        QWidget *parent = root;
        if (c.parent) {
            parent = made.value(QString::fromLatin1(c.parent));
            Q_ASSERT_X(parent, "Form::build", "a parent must come before its controls");
        }
        QWidget *w = c.make(parent, QString::fromUtf8(c.text));
        const QString name = QString::fromLatin1(c.name);
        w->setObjectName(name);
        place(w, c);
        // A repeated name replaces the earlier entry, so later rows that name it as parent land in
        // the newer control.
        made.insert(name, w);
    }
}

} // namespace Form
