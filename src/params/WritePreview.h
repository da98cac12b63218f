#pragma once

#include "params/WritePlan.h"

#include <QDialog>

class QCheckBox;
class QPushButton;
class QTableWidget;

// Asks whether a write of the parameter set may go ahead, after showing what
// it changes. Tests and automation answer it here instead of a dialog.
class WritePreviewer
{
public:
    virtual ~WritePreviewer() = default;
    // True when the user chose Write.
    virtual bool confirm(QWidget *parent, const WritePlan &plan) = 0;
    // The snapshot to restore, as an index into `labels`, or -1 for none.
    virtual int chooseSnapshot(QWidget *parent, const QStringList &labels) = 0;
};

// The dialog `WritePreview`: the registers that will change (name, old ->
// new, unit, range), the rows outside their range marked, and Write / Cancel.
// With any value outside its range, Write stays off until the check box
// "Write values outside their range" is ticked.
class WritePreviewDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit WritePreviewDialog(const WritePlan &plan, QWidget *parent = nullptr);

private:
    void fill(const WritePlan &plan);

    QTableWidget *list_ = nullptr;
    QCheckBox *outside_ = nullptr;
    QPushButton *write_ = nullptr;
};

class DialogWritePreviewer final : public WritePreviewer
{
public:
    bool confirm(QWidget *parent, const WritePlan &plan) override;
    int chooseSnapshot(QWidget *parent, const QStringList &labels) override;
};
