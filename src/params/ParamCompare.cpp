/*
 * Sets the drive, pending, file and factory values of each parameter side by side and marks the
 * rows where they disagree. compareRows() does the comparison without any widget; refresh()
 * fetches the current values through the source callbacks, fills the list from the rows and keeps
 * their verdicts in differs_, which applyFilter() reads to hide matching rows. Choosing a file
 * only replaces file_ and then goes through refresh() like any other change.
 */
#include "params/ParamCompare.h"

#include "link/Numbers.h"
#include "params/ParamFile.h"
#include "params/Texts.h"
#include "params/WritePlan.h"
#include "shell/FileDialogs.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{
// A value that is not there gives an empty cell, which keeps it apart from a real 0.
QString valueText(std::optional<float> v)
{
    return v ? Numbers::shortest(double(*v)) : QString();
}

// The order must match the header labels and the cells built in refresh(); Columns is the count,
// so it stays last.
enum Column { Mark, Name, Drive, Pending, File, Factory, Unit, Columns };
} // namespace

QList<CompareRow> compareRows(const ParamTable &table, const std::optional<ParameterTransfer::Values> &drive,
                              const std::optional<ParameterTransfer::Values> &file)
{
    QList<CompareRow> out;
    for (int i = 0; i < ParamTable::Size; ++i) {
        const ParamEntry &e = table[i];
        CompareRow r;
        r.name = e.Name;
        r.unit = e.range().unitText();
        if (drive)
            r.drive = (*drive)[size_t(i)];
        r.pending = e.Value;
        if (file)
            r.file = (*file)[size_t(i)];
        r.factory = e.DefaultValue;
        // Pending and factory values always exist; the drive's and the file's join only when
        // present, so a missing source never makes a row differ.
        QList<float> known{r.pending, r.factory};
        if (r.drive)
            known << *r.drive;
        if (r.file)
            known << *r.file;
        // Comparing each value with the first, the pending one, is enough as long as sameOnDrive()
        // behaves as an equality: if all match the pending value, they match one another. With
        // drive 5, pending 3 and factory 3, the drive's value sets the mark.
        for (const float v : std::as_const(known))
            r.differs = r.differs || !sameOnDrive(e, v, known.first());
        out << r;
    }
    return out;
}

// The dialogs and the prompter are held by reference and must outlive this dialog. Both source
// callbacks have to be callable already, since the constructor ends with a refresh().
ParamCompareDialog::ParamCompareDialog(Sources sources, FileDialogs &dialogs, Prompter &prompter, QWidget *parent)
    : QDialog(parent), sources_(std::move(sources)), dialogs_(dialogs), prompter_(prompter)
{
    setObjectName(QStringLiteral("ParamCompare"));
    setWindowTitle(QStringLiteral("Compare Parameters"));
    auto *layout = new QVBoxLayout(this);
    list_ = new QTableWidget(this);
    list_->setObjectName(QStringLiteral("ParamCompareList"));
    // The column count comes before the labels, because labels beyond the existing columns are
    // ignored.
    list_->setColumnCount(Columns);
    list_->setHorizontalHeaderLabels({QString(), QStringLiteral("Parameter"), QStringLiteral("Drive"),
                                      QStringLiteral("Pending"), QStringLiteral("File"),
                                      QStringLiteral("Factory default"), QStringLiteral("Unit")});
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    layout->addWidget(list_);

    auto *row = new QHBoxLayout;
    onlyDiffs_ = new QCheckBox(QStringLiteral("Only differences"), this);
    onlyDiffs_->setObjectName(QStringLiteral("ParamCompareOnlyDiffs"));
    auto *file = new QPushButton(QStringLiteral("File..."), this);
    file->setObjectName(QStringLiteral("ParamCompareFile"));
    row->addWidget(onlyDiffs_);
    row->addStretch();
    row->addWidget(file);
    layout->addLayout(row);

    connect(onlyDiffs_, &QCheckBox::toggled, this, &ParamCompareDialog::applyFilter);
    connect(file, &QPushButton::clicked, this, &ParamCompareDialog::chooseFile);
    resize(640, 480);
    refresh();
}

void ParamCompareDialog::refresh()
{
    const QList<CompareRow> rows = compareRows(sources_.table(), sources_.drive(), file_);
    list_->setRowCount(int(rows.size()));
    differs_.clear();
    for (int r = 0; r < rows.size(); ++r) {
        const CompareRow &c = rows[r];
        differs_ << c.differs;
        const QStringList cells{c.differs ? QStringLiteral("≠") : QString(),
                                c.name,
                                valueText(c.drive),
                                valueText(c.pending),
                                valueText(c.file),
                                valueText(c.factory),
                                c.unit};
        for (int col = 0; col < Columns; ++col) {
            auto *item = new QTableWidgetItem(cells[col]);
            if (c.differs) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
                item->setBackground(QColor(255, 236, 200));
            }
            // The table takes ownership of the item and deletes the one it replaces, so repeated
            // refreshes do not pile up items.
            list_->setItem(r, col, item);
        }
    }
    list_->setColumnHidden(File, !file_);
    list_->resizeColumnsToContents();
    // Hidden rows stay hidden when their cells are replaced, so the filter has to be applied again
    // to the new verdicts.
    applyFilter();
}

void ParamCompareDialog::applyFilter()
{
    for (int r = 0; r < differs_.size(); ++r)
        list_->setRowHidden(r, onlyDiffs_->isChecked() && !differs_[r]);
}

void ParamCompareDialog::chooseFile()
{
    const QString path = dialogs_.openFileName(this, {QStringLiteral("*.kvd"), QStringLiteral("All Files (*.*)")});
    if (path.isEmpty())
        return;
    // A file that does not load leaves file_ untouched, so the file compared before stays on show.
    const ParamFile::LoadResult result = ParamFile::load(path);
    if (!result.set) {
        prompter_.show(Texts::FileNotCompared.arg(path, result.reason), Texts::PromptTitle, MsgButtons::Ok,
                       MsgIcon::Exclamation);
        return;
    }
    file_ = ParameterTransfer::Values{};
    std::copy(result.set->values.begin(), result.set->values.end(), file_->begin());
    refresh();
}
