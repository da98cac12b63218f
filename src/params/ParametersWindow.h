#pragma once

#include "params/ParamTable.h"
#include "params/ParameterSession.h"
#include "params/ParameterTransfer.h"
#include "params/WritePlan.h"
#include "shell/Prompter.h"
#include "shell/TaskWindows.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct AppContext;
class FileDialogs;
class ParamDatabase;
class ParamRecords;
class ParamCompareDialog;
class PendingGridModel;
class QAction;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class QToolBar;
class WritePreviewer;

// Parameters Configuration: the drive's sixteen-parameter set in a grid that
// shows the database table "VX120"; read from and written to the drive,
// stored in its EEPROM, reset to the factory defaults, saved to and loaded
// from parameter files.
class ParametersWindow final : public TaskWindow
{
    Q_OBJECT
public:
    explicit ParametersWindow(AppContext &ctx, QWidget *parent = nullptr);
    ~ParametersWindow() override;

    TaskKind kind() const override { return TaskKind::Parameters; }
    void load() override;

    // Tests and automation replace the system's dialogs here (not owned).
    void setFileDialogs(FileDialogs *dialogs);
    void setWritePreviewer(WritePreviewer *previewer);

    const ParamTable &table() const { return session_.table(); }
    bool dataShown() const;
    int filesLoaded() const { return FilesLoaded; }
    bool comFailed() const { return ComFailed; }
    ParamDatabase &database();

    // The filters of the file dialogs.
    static const QStringList OpenFilters;
    static const QStringList SaveFilters;

    // The record bookkeeping, done by the window's ParamRecords: shows the
    // table's values in the grid, deletes exactly the records shown (the grid
    // is not redisplayed), removes what an interrupted fill left behind. A
    // closed window has let its records go and never takes them up again.
    void FillTable();
    void RemoveShownRecords();
    void CleanUpStaleRecords();

    // The four buttons and the toolbar.
    void readRam();
    void writeRam();
    void writeEeprom();
    void resetDriver();
    void readFromDisk();
    void saveToDisk();
    // The compare view `ParamCompare`: drive, pending, a file, factory default.
    void showCompare();
    // Writes a snapshot chosen from this session's back through the preview and the read-back.
    void restoreSnapshot();

    // The drive's values at each Read RAM and before each write, oldest first.
    using Snapshot = ParameterSession::Snapshot;
    const QList<Snapshot> &snapshots() const { return session_.snapshots(); }

    // An edit of row `row`'s value in the grid, in the unit the grid shows:
    // refused (with a message, once the editor is gone) unless it is a number
    // inside the parameter's setting range. The table takes the value the
    // drive will hold, and the grid is refilled as after a file load.
    bool editValue(int row, const QString &text);
    // The row's value is not (known to be) what the drive holds.
    bool pending(int row) const;

protected:
    bool closing() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void applyGridLayout();
    void setLabel(const QString &text);
    void beginTransfer(const QString &label);
    void endTransfer();
    // A transfer that went well: Label1 back, its closing message, the window usable again.
    void transferDone(Sequence &s, const QString &text, const QString &title, MsgIcon icon);
    // A write sequence in which a write failed: the communication error, then the window goes.
    void writesFailed(Sequence &s);
    void warnDatabase();
    void editCurrentRow();
    // The grid's marks and the compare view follow the drive's values.
    void driveValuesChanged();

    // The skeleton of every transfer: nothing while another runs; the window
    // held (one Sequence) while `ask` puts its questions (false: nothing is
    // sent); then the link held and Label1 showing `label` while `transfer`
    // talks to the drive; `report` once the link is free. Every wait goes
    // through the sequence, so nothing more runs once the window has gone.
    void runTransfer(const QString &label, const std::function<bool(Sequence &)> &ask,
                     const std::function<ParameterSession::Outcome()> &transfer,
                     const std::function<void(Sequence &, const ParameterSession::Outcome &)> &report);
    // Tells a read, read-back or store that gave up, at once (ComFailed).
    void toldAtOnce(Sequence &s, const ParameterSession::Outcome &outcome);
    // Label1 back, then how a write sequence ended: `doneText` when it went
    // well, the mismatch, or the communication error and the window goes.
    void writeReported(Sequence &s, const ParameterSession::Outcome &outcome, const QString &doneText,
                       const QString &doneTitle);
    // The grid shows the table; otherwise `otherwise` tells what comes first.
    bool tableShown(const QString &otherwise);
    // Shows what writing `target` changes; true when the user chose Write.
    bool previewed(const ParameterTransfer::Values &target, const QString &note);
    void ReportComFailure(Sequence &s);
    bool LoadParameterFile(Sequence &s);
    void SaveParameterFile(Sequence &s);

    AppContext &ctx_;
    ParamRecords *records_ = nullptr;

    QToolBar *toolbar_ = nullptr;
    QLabel *progressLabel_ = nullptr;
    QTableView *grid_ = nullptr;
    PendingGridModel *gridModel_ = nullptr;
    QPointer<ParamCompareDialog> compare_;
    QList<QPushButton *> transferButtons_;

    std::unique_ptr<FileDialogs> ownDialogs_;
    FileDialogs *dialogs_ = nullptr;
    std::unique_ptr<WritePreviewer> ownPreviewer_;
    WritePreviewer *previewer_ = nullptr;

    // The parameter set, the drive's values, the snapshots and the
    // sequences; bound to this window: a sequence stops when it goes.
    ParameterSession session_;

    int FilesLoaded = 0;
    bool ComFailed = false;

    bool databaseWarned_ = false;
};
