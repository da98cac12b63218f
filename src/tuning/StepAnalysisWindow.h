#pragma once

#include "shell/ChildWindow.h"

#include <QImage>
#include <QPointer>
#include <memory>

class CurrentTuningWindow;
class FileDialogs;
class QAction;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QTableView;
class ShownMetricsModel;
class StepAnalysisView;
class TuningSession;
struct AppContext;

// Step Analysis: the session's step captures beside Current Tuning. The
// history list (newest at the bottom) ticks the captures to overlay and
// chooses the one in focus (the band and marks) and the baseline; the plot
// shows the ticked captures; the metrics table gives their figures with each
// one's change against the baseline. The sample period is set here for a
// drive that does not state its own. The shown captures go to a PNG (the
// plot as drawn) or a CSV file, the whole history to another CSV file.
//
// The workbench: the gains the drive holds against those it held when they
// were first read this session; Apply writes the selected capture's gains,
// Revert the opening ones, both through Current Tuning's own write of its
// boxes (so only while Current Tuning is open). The session's best capture
// is marked in the list and the legend; every capture takes a note.
//
// The window never talks to the drive itself. Current Tuning opens it as it
// opens, and brings it back after a capture; it stays open on its own when
// Current Tuning closes, and there is one per session.
class StepAnalysisWindow : public ChildWindow
{
    Q_OBJECT
public:
    StepAnalysisWindow(AppContext &ctx, TuningSession &session, QWidget *parent = nullptr);
    ~StepAnalysisWindow() override;

    // The session's window, opened beside `anchor` (in the workspace that
    // holds it, or on its own) when it is not open yet. The anchor keeps
    // the focus.
    static StepAnalysisWindow *showBeside(QWidget *anchor, AppContext &ctx, TuningSession &session);
    // The same for the session of the program's context.
    static StepAnalysisWindow *showBeside(QWidget *anchor, AppContext &ctx);
    // The window open on `session`; null when none is.
    static StepAnalysisWindow *openFor(const TuningSession &session);

    // The dialogs that ask for file names; the system's by default.
    void setFileDialogs(FileDialogs *dialogs);
    // The window whose boxes write gains to the drive; showBeside() sets
    // the Current Tuning it opens beside.
    void setGainWriter(CurrentTuningWindow *writer);

    // What Export PNG writes: the plot as drawn with the metrics table below.
    QImage exportImage() const;

private:
    void setUpToolBar();
    void setUpHistoryPanel();
    void layOutHistoryPanel();
    void setUpMetricsTable();
    void layOut();
    // The list, the plot and the table follow the session's captures.
    void followSession();
    void rebuildList();
    void refreshView();
    void refreshPeriod();
    void applyPeriod();
    void toggleBaseline();
    void removeCurrent();
    int currentId() const;
    void selectCapture(int id);
    void refreshWorkbench();
    void applyCaptureGains();
    void revertGains();
    QImage tableImage() const;

    void exportPng();
    void exportCsv();
    void exportHistory();
    // Asks for a file name (with `suffix` added when it has none) and writes
    // `bytes` there at once or not at all; says why when it could not.
    void saveAs(const QString &filter, const QString &suffix, const QByteArray &bytes);

    AppContext &ctx_;
    TuningSession &session_;
    StepAnalysisView *view_ = nullptr;
    QListWidget *list_ = nullptr;
    QTableView *table_ = nullptr;
    ShownMetricsModel *shown_ = nullptr;
    QDoubleSpinBox *period_ = nullptr;
    QLabel *periodNote_ = nullptr;
    QSpinBox *keep_ = nullptr;
    QPushButton *baseline_ = nullptr;
    QPushButton *remove_ = nullptr;
    QLineEdit *note_ = nullptr;
    int noteFor_ = 0; // the capture whose note the box holds
    QLabel *driveGains_ = nullptr;
    QPushButton *apply_ = nullptr;
    QPushButton *revert_ = nullptr;
    QPointer<CurrentTuningWindow> writer_;
    QAction *exportPng_ = nullptr;
    QAction *exportCsv_ = nullptr;
    QAction *exportHistory_ = nullptr;
    std::unique_ptr<FileDialogs> ownDialogs_;
    FileDialogs *dialogs_ = nullptr;
    bool rebuilding_ = false;
};
