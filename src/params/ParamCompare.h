#pragma once

#include "params/ParamTable.h"
#include "params/ParameterTransfer.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <optional>

class FileDialogs;
class Prompter;
class QCheckBox;
class QTableWidget;

// The sixteen values side by side: what the drive held at the last read,
// what is pending (edited or loaded), an optional parameter file, and the
// factory default. A row differs when any two of the values it has do not
// match as the drive would hold them.
struct CompareRow {
    QString name;
    QString unit;
    std::optional<float> drive;
    float pending = 0;
    std::optional<float> file;
    float factory = 0;
    bool differs = false;
};

QList<CompareRow> compareRows(const ParamTable &table, const std::optional<ParameterTransfer::Values> &drive,
                              const std::optional<ParameterTransfer::Values> &file);

// The dialog `ParamCompare`. Differing rows are bold, tinted and marked "≠"
// in their first column; "Only differences" hides the others. "File..."
// picks a parameter file for the file column.
class ParamCompareDialog final : public QDialog
{
    Q_OBJECT
public:
    struct Sources {
        std::function<const ParamTable &()> table;
        std::function<std::optional<ParameterTransfer::Values>()> drive;
    };

    ParamCompareDialog(Sources sources, FileDialogs &dialogs, Prompter &prompter, QWidget *parent = nullptr);

    // Shows the values as they are now.
    void refresh();

private:
    void chooseFile();
    void applyFilter();

    Sources sources_;
    FileDialogs &dialogs_;
    Prompter &prompter_;
    std::optional<ParameterTransfer::Values> file_;
    QTableWidget *list_ = nullptr;
    QCheckBox *onlyDiffs_ = nullptr;
    QList<bool> differs_;
};
