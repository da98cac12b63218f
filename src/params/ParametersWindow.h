#pragma once

#include "params/ParamTable.h"
#include "params/ParameterTransfer.h"
#include "params/WritePlan.h"
#include "shell/Prompter.h"
#include "shell/TaskWindows.h"

#include <QList>
#include <QPointer>
#include <QStringList>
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

    const ParamTable &table() const { return table_; }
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
    struct Snapshot {
        QString label;
        ParameterTransfer::Values values;
    };
    const QList<Snapshot> &snapshots() const { return snapshots_; }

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
    enum class Outcome { Done, GaveUp, Gone };
    // How a write ended once the sixteen were read back.
    enum class WriteOutcome { Verified, Mismatch, WriteFailed, ReadFailed, Gone };
    // Whether the drive's RAM is known to hold what this window last wrote.
    enum class RamState { NotWritten, Verified, Unverified };

    void buildForm();
    void applyGridLayout();
    void setLabel(const QString &text);
    void beginTransfer(const QString &label);
    void endTransfer();
    // A transfer that went well: Label1 back, its closing message, the window usable again.
    void transferDone(const QString &text, const QString &title, MsgIcon icon);
    // A write sequence in which a write failed: the communication error, then the window goes.
    void writesFailed();
    void warnDatabase();
    void editCurrentRow();
    void setDriveValues(const std::optional<ParameterTransfer::Values> &values);

    // The sequences themselves are the parameter set's transfers (owned by
    // this window: they stop when it goes); a direct transaction that gives
    // up is reported here, once.
    ParameterTransfer driveTransfer();
    Outcome reported(ParameterTransfer::Status status);
    Outcome ReadParameters();
    // Writes values[i] to each row's register with the prescribed pacing,
    // then reads the sixteen back and compares them with what was sent.
    WriteOutcome writeAndVerify(const ParameterTransfer::Values &values);
    // Tells how a write that did not verify ended; the window may go.
    void writeNotVerified(WriteOutcome outcome);
    QString mismatchText() const;
    // Shows what writing `target` changes; true when the user chose Write.
    bool previewed(const ParameterTransfer::Values &target, const QString &note);
    Outcome StoreToEeprom();
    void ReportComFailure();
    bool LoadParameterFile();
    void SaveParameterFile();

    AppContext &ctx_;
    ParamTable table_;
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

    // The drive's values as last read (Read RAM, or the read-back after a
    // write); nothing until then, or after a write that failed.
    std::optional<ParameterTransfer::Values> driveValues_;
    RamState ramState_ = RamState::NotWritten;
    QList<ParameterTransfer::Mismatch> mismatches_; // of the last write's read-back
    QList<Snapshot> snapshots_;
    // Keeps the drive's values, when known, under `label` (with %1 for its number).
    void takeSnapshot(const QString &label);

    int FilesLoaded = 0;
    bool ComFailed = false;

    bool databaseWarned_ = false;
};
