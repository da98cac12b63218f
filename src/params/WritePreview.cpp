/*
 * Shows a finished write plan in a modal dialog and turns the user's answer into a plain result:
 * true or false for a write, an index for a snapshot. Nothing is sent to the drive from here; the
 * caller acts on the answer. The dialog reads the plan only while it is being built, and
 * afterwards the check box alone governs whether Write can be pressed.
 */
#include "params/WritePreview.h"

#include "link/Numbers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{
QString valueText(std::optional<float> v)
{
    return v ? Numbers::shortest(double(*v)) : QStringLiteral("?");
}
} // namespace

WritePreviewDialog::WritePreviewDialog(const WritePlan &plan, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("WritePreview"));
    setWindowTitle(QStringLiteral("Values to write"));
    auto *layout = new QVBoxLayout(this);
    if (!plan.note.isEmpty()) {
        auto *note = new QLabel(plan.note, this);
        note->setObjectName(QStringLiteral("WritePreviewNote"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    // An empty plan still opens the dialog, and Write stays enabled, since no row is outside its
    // range; the user can confirm a write that changes nothing.
    auto *heading = new QLabel(plan.changes.isEmpty() ? QStringLiteral("No value changes on the drive.")
                                                      : QStringLiteral("These registers will change:"),
                               this);
    layout->addWidget(heading);

    list_ = new QTableWidget(this);
    list_->setObjectName(QStringLiteral("WritePreviewList"));
    layout->addWidget(list_);
    fill(plan);

    outside_ = new QCheckBox(QStringLiteral("Write values outside their range"), this);
    outside_->setObjectName(QStringLiteral("WriteOutsideRange"));
    // Hidden when every value is in range; it then cannot be toggled, and Write keeps the enabled
    // state set below.
    outside_->setVisible(plan.anyOutside());
    layout->addWidget(outside_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    write_ = new QPushButton(QStringLiteral("Write"), this);
    write_->setObjectName(QStringLiteral("WritePreviewWrite"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("WritePreviewCancel"));
    cancel->setDefault(true); // Enter alone never writes
    buttons->addWidget(write_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The starting state is set by hand because toggled fires only on a change. An unticked box
    // matches a disabled Write, and clearing the tick disables it again.
    write_->setEnabled(!plan.anyOutside());
    connect(outside_, &QCheckBox::toggled, write_, &QPushButton::setEnabled);
    connect(write_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(560, 420);
}

void WritePreviewDialog::fill(const WritePlan &plan)
{
    const QStringList headers{QStringLiteral("Parameter"), QStringLiteral("Drive"), QStringLiteral("New"),
                              QStringLiteral("Unit"), QStringLiteral("Setting range")};
    list_->setColumnCount(int(headers.size()));
    list_->setHorizontalHeaderLabels(headers);
    // The rows must exist before setItem fills them, as the table does not grow by itself. Row r
    // shows change r of the plan, which may differ from the parameter's row number.
    list_->setRowCount(int(plan.changes.size()));
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    for (int r = 0; r < plan.changes.size(); ++r) {
        const WriteChange &c = plan.changes[r];
        // Outside the range: said in words and in bold, not by colour alone.
        const QString range = c.outside ? QStringLiteral("OUTSIDE %1").arg(c.range) : c.range;
        const QStringList cells{c.name, valueText(c.before), QStringLiteral("→ %1").arg(valueText(c.after)), c.unit,
                                range};
        for (int col = 0; col < cells.size(); ++col) {
            auto *item = new QTableWidgetItem(cells[col]);
            // Column 4 is "Setting range"; this index has to follow the order of the headers and
            // cells above.
            if (col == 4)
                item->setToolTip(c.rangeNote); // what the grid's "Setting Range" text says, where it differs
            if (c.outside) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
                item->setForeground(QColor(176, 0, 0));
            }
            list_->setItem(r, col, item);
        }
    }
    list_->resizeColumnsToContents();
}

int DialogWritePreviewer::chooseSnapshot(QWidget *parent, const QStringList &labels)
{
    bool ok = false;
    // The last label is preselected, index 2 of three. The list is not editable, so an accepted
    // text is one of the labels; it is mapped back to the first equal one, which is why the labels
    // have to differ from each other.
    const QString chosen =
        QInputDialog::getItem(parent, QStringLiteral("Restore"), QStringLiteral("Values to write back to the drive:"),
                              labels, int(labels.size()) - 1, false, &ok);
    return ok ? int(labels.indexOf(chosen)) : -1;
}

bool DialogWritePreviewer::confirm(QWidget *parent, const WritePlan &plan)
{
    WritePreviewDialog dialog(plan, parent);
    // Blocks until the dialog closes; Cancel, Escape and the close button all count as a refusal.
    return dialog.exec() == QDialog::Accepted;
}
