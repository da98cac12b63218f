#pragma once

#include "shell/ChildWindow.h"

#include <memory>

class FileDialogs;
class QAction;
class QDoubleSpinBox;
class QLabel;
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
// The window never talks to the drive. Current Tuning opens it as it opens,
// and brings it back after a capture; it stays open on its own when Current
// Tuning closes, and there is one per session.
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

    // The dialogs that ask for file names; the system's by default.
    void setFileDialogs(FileDialogs *dialogs);

private:
    void buildHistoryPanel(QWidget *panel);
    void rebuildList();
    void refreshView();
    void refreshPeriod();
    void applyPeriod();
    void toggleBaseline();
    void removeCurrent();
    int currentId() const;
    void selectCapture(int id);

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
    QAction *exportPng_ = nullptr;
    QAction *exportCsv_ = nullptr;
    QAction *exportHistory_ = nullptr;
    std::unique_ptr<FileDialogs> ownDialogs_;
    FileDialogs *dialogs_ = nullptr;
    bool rebuilding_ = false;
};
