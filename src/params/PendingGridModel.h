#pragma once

#include <QIdentityProxyModel>
#include <functional>

// The grid as the window shows it: the database model, with the Value cell
// of each of the window's own rows editable and the rows whose value has
// not reached the drive marked. The mark is bold text, a tinted cell, a dot
// icon and a tooltip, so that it does not rest on colour alone. The
// Setting Range cell of each of those rows carries the enforced range as its
// tooltip, naming the record's text too where the two differ.
class PendingGridModel final : public QIdentityProxyModel
{
    Q_OBJECT
public:
    static constexpr int ValueColumn = 2;
    static constexpr int RangeColumn = 3;

    struct Hooks {
        std::function<int(qint64 id)> rowOfRecord;          // the parameter row, or -1 for a record not ours
        std::function<bool(int row)> pending;               // not yet written to the drive
        std::function<bool(int row, const QString &)> edit; // false when the text was refused
        std::function<QString(int row)> rangeNote;          // the tooltip of the Setting Range cell
    };

    PendingGridModel(Hooks hooks, QObject *parent = nullptr);

    // The parameter row a grid row shows, or -1.
    int parameterRow(int gridRow) const;
    // Tells the view that the marks of grid rows first .. last may have
    // changed (only those cells are repainted).
    void marksChanged(int first, int last);

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    Hooks hooks_;
};
