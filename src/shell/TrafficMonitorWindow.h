#pragma once

#include "shell/ShellWindow.h"

#include <QElapsedTimer>
#include <functional>

class ModbusLink;
class Prompter;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class TrafficFilter;
class TrafficLog;
class TrafficModel;

// The frames on the link as they go, and the link's health: a window of the
// workspace that may stay open beside any other. It only reads the traffic
// log, never the link: it takes the frames logged since its last look every
// PullIntervalMs, so that a busy link costs one batch per interval and not
// a repaint per frame. Following a link (followLink), it never takes a
// batch while a transaction is open: the batch waits for the link's next
// idle moment, and while a sequence holds the link it is taken between two
// transactions at most every BusyPullMs. Pause stops taking them (the log goes on, and what it
// drops meanwhile is counted); Clear empties the view and the log; a
// register filter narrows the view; Save writes what the view shows as CSV.
class TrafficMonitorWindow : public ShellWindow
{
    Q_OBJECT
public:
    static constexpr int PullIntervalMs = 100;
    static constexpr int BusyPullMs = 250;
    // Frames the view holds; older ones leave it first.
    static constexpr int Capacity = 10000;

    TrafficMonitorWindow(TrafficLog &log, Prompter &prompter, QWidget *parent = nullptr);

    // Takes in the frames logged since the last look (nothing while paused).
    void pull();
    // Times its looks by `link`'s transactions (see above); none: by the timer alone.
    void followLink(ModbusLink *link);
    // The least time between two looks while a sequence holds the link (a
    // test that must not meet one sets it long).
    void setBusyPullMs(int ms) { busyPullMs_ = ms; }
    // Whether a look waits for the link to be free.
    bool pullPending() const { return pullPending_; }
    bool paused() const { return paused_; }
    // Frames the log dropped before the view took them (while paused).
    quint64 droppedFrames() const { return dropped_; }

    // Asks where to save; an empty answer saves nothing.
    using FileChooser = std::function<QString(QWidget *parent)>;
    void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // The rows the view shows, as CSV.
    QString csv() const;

private:
    void buildCounters(QWidget *box);
    void showCounters();
    void showStatus();
    void setPaused(bool paused);
    void clearFrames();
    void filterEdited();
    void save();
    void tick();

    TrafficLog &log_;
    Prompter &prompter_;
    TrafficModel *model_ = nullptr;
    TrafficFilter *filter_ = nullptr;
    QTableView *view_ = nullptr;
    QPushButton *pause_ = nullptr;
    QLineEdit *filterBox_ = nullptr;
    QLabel *status_ = nullptr;
    QList<QLabel *> counters_;
    QTimer *timer_ = nullptr;
    FileChooser chooser_;
    ModbusLink *link_ = nullptr;
    QElapsedTimer sincePull_;
    int busyPullMs_ = BusyPullMs;
    bool pullPending_ = false;
    quint64 lastSeq_ = 0;
    quint64 dropped_ = 0;
    bool paused_ = false;
};
