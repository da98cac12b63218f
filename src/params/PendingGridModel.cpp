/*
 * Lays editing and pending marks over the source model without storing either. Flags, data and
 * edits all turn a grid row into a parameter row through the record id in column 0, then ask the
 * hooks about that row; a record that is not ours gets no mark. Since the pending state lives
 * behind the hooks, marksChanged has to be called before the view notices that it changed.
 */
#include "params/PendingGridModel.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace
{
QIcon pendingIcon()
{
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(200, 90, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 8, 8);
    return QIcon(pixmap);
}
} // namespace

PendingGridModel::PendingGridModel(Hooks hooks, QObject *parent) : QIdentityProxyModel(parent), hooks_(std::move(hooks))
{
}

int PendingGridModel::parameterRow(int gridRow) const
{
    if (!sourceModel())
        return -1;
    const QVariant id = sourceModel()->index(gridRow, 0).data(Qt::DisplayRole);
    return id.isValid() ? hooks_.rowOfRecord(id.toLongLong()) : -1;
}

void PendingGridModel::marksChanged(int first, int last)
{
    // Clamped to the rows present: with 16 rows, -1 to 20 becomes 0 to 15. An empty grid gives
    // last = -1, so nothing is emitted.
    first = std::max(first, 0);
    last = std::min(last, rowCount() - 1);
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

Qt::ItemFlags PendingGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QIdentityProxyModel::flags(index);
    if (index.column() == ValueColumn && parameterRow(index.row()) >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant PendingGridModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::EditRole && index.column() == ValueColumn)
        return QIdentityProxyModel::data(index, Qt::DisplayRole); // the number as shown
    const int row = parameterRow(index.row());
    // Answered before the pending test below, so rows already on the drive show their enforced
    // range too.
    if (role == Qt::ToolTipRole && index.column() == RangeColumn && row >= 0 && hooks_.rangeNote) {
        // The record's text stays as it is; what is enforced is said beside it.
        QString tip = hooks_.rangeNote(row);
        if (hooks_.pending(row))
            tip += QStringLiteral(" (not yet written to the drive)");
        return tip;
    }
    if (row < 0 || !hooks_.pending(row) || index.column() == 0)
        return QIdentityProxyModel::data(index, role);
    switch (role) {
    case Qt::FontRole: {
        QFont f = QIdentityProxyModel::data(index, role).value<QFont>();
        f.setBold(true);
        return f;
    }
    case Qt::BackgroundRole: return QColor(255, 236, 200);
    case Qt::DecorationRole:
        if (index.column() == ValueColumn) {
            // Built on first use, because a QPixmap needs the running GUI application.
            static const QIcon icon = pendingIcon();
            return icon;
        }
        break;
    case Qt::ToolTipRole:
        return QIdentityProxyModel::data(index, role).toString() + QStringLiteral(" (not yet written to the drive)");
    default: break;
    }
    return QIdentityProxyModel::data(index, role);
}

bool PendingGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || index.column() != ValueColumn)
        return false;
    const int row = parameterRow(index.row());
    // Nothing is stored or signalled here: the edit hook has to take the value and bring the grid
    // up to date.
    return row >= 0 && hooks_.edit(row, value.toString());
}
