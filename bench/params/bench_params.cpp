// The Parameters Configuration window against vx-drive-sim over a pty, at the
// line's real pace, with 10, 1000 and 100000 records already in its table:
//
//  - opening the window (to the grid's first paint);
//  - Read RAM, Write RAM and Current Tuning's Start, each against a plain
//    loop that talks to a second vx-drive-sim with the same frames and the
//    pacing the protocol prescribes slept with clock_nanosleep, measured in
//    the same rounds, so that the ratio holds on a busy machine; and against
//    the prescribed waits alone (the floor);
//  - how long an event posted during Read RAM waits to be handled;
//  - FillTable and RemoveShownRecords on their own;
//  - the CPU share of a core over a long run of Read RAM;
//  - Read RAM with the traffic monitor open against closed;
//  - resident memory with 100000 records and after every window has opened
//    (each in a fresh process).
//
// Every figure is min / median / p99 / max over the rounds; failed transfers
// are counted apart and never timed. Each is printed with its target.
//
//   bench_params [ROUNDS] [--cpu-seconds S] [--sizes N,N,...] [--only cpu|monitor]
//                [--port NAME[,NAME...]]
//
// ROUNDS defaults to 5 (never fewer), S to 60, the sizes to 10,1000,100000.
// --only runs one part (the CPU share with the largest size, or the traffic
// monitor), for a profiler. --port picks the program's host port
// (common/BenchPort.h: host, qt, posix-hangup, posix-timer; the programs'
// own by default); with several, the CPU share is measured for each in
// alternate pieces of the same run, the other parts run on the first.

#include "common/BenchPort.h"
#include "common/BenchStats.h"
#include "common/PlainDrive.h"

#include "TaskRegistry.h"
#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/StatusText.h"
#include "link/TrafficLog.h"
#include "params/FillFlag.h"
#include "params/ParamTable.h"
#include "params/ParametersWindow.h"
#include "params/Texts.h"
#include "params/WritePreview.h"
#include "shell/AppContext.h"
#include "shell/ComConfigWindow.h"
#include "shell/LinkReporter.h"
#include "shell/LogInWindow.h"
#include "shell/MainWindow.h"
#include "shell/Prompter.h"
#include "shell/TaskWindows.h"
#include "shell/TrafficMonitorWindow.h"
#include "sim/SimDrive.h"
#include "sim/SimPort.h"
#include "tuning/CurrentTuningWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using bench::crc16;
using bench::frame;
using bench::kBaudK;
using bench::kWritePauseMs;
using bench::PlainDrive;
using bench::replyWait;
using bench::shortWait;
using bench::SimProcess;

namespace
{
using bench::Figure;

// The targets.
constexpr double kReadAgainstReference = 1.01; // median over the same-run plain loop
constexpr double kReadAgainstFloor = 1.03;     // on a quiet machine
constexpr double kOpenMs = 100;                // with 100000 records
constexpr double kFillP99Ms = 5;               // with 100000 records
constexpr double kLatencyP99Ms = 2;
constexpr double kCpuPercent = 2;
constexpr double kRssMb = 60;

// The line at 38400 baud (BaudK 38): a one-register read or a write expects
// 8 bytes, so its reply wait is 80 / 38 + 5 = 7 ms and its short wait 1 ms;
// the 200-register block expects 406 (111 ms and 11 ms).
// One paced transaction: 8 bytes a millisecond apart, the reply wait, the
// short wait after reading the reply, and the settle wait.
constexpr double kPerTransactionMs = 8 + replyWait(8) + shortWait(8) + replyWait(8);
constexpr double kReadFloorMs = 16 * kPerTransactionMs;
// Write RAM: sixteen paced writes, then the sixteen read back to verify them.
constexpr double kWriteFloorMs = 16 * kPerTransactionMs + 15 * kWritePauseMs + kReadFloorMs;
// Start: Kp, Ki (settled writes), the test current (short wait, settled), the
// trigger (reply wait + 495 ms) and the 200-register block.
constexpr double kStartFloorMs = 5 * 8 + 2 * kPerTransactionMs + (shortWait(8) + shortWait(8) + replyWait(8)) +
                                 (replyWait(8) + 495 + shortWait(8)) + (replyWait(406) + shortWait(406));

class CountingPrompter final : public Prompter
{
public:
    MsgResult show(const QString &text, const QString &, MsgButtons b, MsgIcon) override
    {
        texts << text;
        return b == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }
    QStringList texts;
};

// ---- vx-drive-sim and the plain reference loop ------------------------------

// ---- the program's side -----------------------------------------------------

// The parameter table with `n` records of earlier runs, and a flag that says 0.
bool seedRecords(const QString &dir, int n)
{
    const QString name = QStringLiteral("bench-seed");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(dir).filePath(QStringLiteral("VX120.db")));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"VX120\" (\"Parameter\" TEXT, \"Value\" REAL, "
                                       "\"Setting Range\" TEXT, \"Default Parameters\" REAL)"));
            const ParamTable table;
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO \"VX120\" VALUES (?, ?, ?, ?)"));
            for (int i = 0; ok && i < n; ++i) {
                const ParamEntry &e = table[i % ParamTable::Size];
                q.addBindValue(e.Name);
                q.addBindValue(double(i % 3000));
                q.addBindValue(e.RangeText);
                q.addBindValue(double(e.DefaultValue));
                ok = q.exec();
            }
            ok = db.commit() && ok;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok && FillFlag::writeDone(dir);
}

// Notes the first paint of a widget.
class PaintWatch final : public QObject
{
public:
    explicit PaintWatch(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && paintedAt < 0)
            paintedAt = bench::monoMs();
        return false;
    }
    double paintedAt = -1;
};

// Events posted to the interface thread every 2 to 5 ms from another thread,
// as input arrives, while `during` runs; the delay of each one posted before
// `during` returned goes to `latency`.
void withPostedEvents(Figure &latency, const std::function<void()> &during)
{
    QObject receiver;
    std::atomic<bool> stop{false};
    std::atomic<double> endedAt{1e300};
    auto add = [&latency, &endedAt](double posted) {
        if (posted <= endedAt.load())
            latency.add(bench::monoMs() - posted);
    };
    QThread *poster = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            QThread::usleep(2000 + unsigned(i * 997 % 3000));
            const double posted = bench::monoMs();
            QMetaObject::invokeMethod(
                &receiver, [add, posted] { add(posted); }, Qt::QueuedConnection);
        }
    });
    poster->start();
    during();
    endedAt = bench::monoMs();
    QCoreApplication::processEvents(); // what was posted while the interface was busy
    stop = true;
    poster->wait();
    delete poster;
    QCoreApplication::removePostedEvents(&receiver);
}

// Answers Write RAM's preview with Write, as the user who started the write would.
class WriteAlways final : public WritePreviewer
{
public:
    bool confirm(QWidget *, const WritePlan &) override { return true; }
    int chooseSnapshot(QWidget *, const QStringList &) override { return -1; }
};

struct Program {
    SteadyClock clock;
    bench::PortSet port;
    CountingPrompter prompter;
    MemoryStatus status;
    ModbusLink link{port, clock};
    LinkReporter reporter{link, prompter};
    RegisterAccess access{link, status};
    TaskWindows tasks{port, prompter};
    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<AppContext> ctx;

    bool open(const QString &device)
    {
        if (!port.open(device, *LineSettings::parse(QStringLiteral("38400,n,8,2"))))
            return false;
        link.setBaudK(kBaudK);
        return true;
    }
    void newDataDir()
    {
        ctx.reset();
        dataDir = std::make_unique<QTemporaryDir>();
        ctx.reset(new AppContext{port, clock, prompter, status, link, access, reporter, tasks, dataDir->path()});
    }
};

// Closes a window as the user would and lets it go.
void dispose(QWidget *w)
{
    const QPointer<QWidget> guard(w);
    if (guard)
        guard->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete guard.data();
}

// Opens the window and returns the time to its grid's first paint, in ms.
double openParameters(Program &p, ParametersWindow *&window)
{
    const double t0 = bench::monoMs();
    window = new ParametersWindow(*p.ctx);
    static WriteAlways writeAlways;
    window->setWritePreviewer(&writeAlways);
    PaintWatch watch(window->findChild<QTableView *>(QStringLiteral("MSFlexGrid1"))->viewport());
    window->show();
    window->load();
    while (watch.paintedAt < 0 && bench::monoMs() - t0 < 30000)
        QCoreApplication::processEvents();
    return watch.paintedAt - t0;
}

void printAgainst(const Figure &f, const Figure &reference, double floorMs, double targetRatio)
{
    f.printAgainst(reference, targetRatio);
    std::printf("  against the prescribed floor %.0f ms: ratio %.3f (target <= %.2f on a quiet machine)\n", floorMs,
                f.samples().median() / floorMs, kReadAgainstFloor);
}

struct SizeRun {
    int records;
    Figure open{"opening Parameters", "ms", 1};
    Figure read{"Read RAM", "ms", 1};
    Figure readRef{"plain loop, sixteen reads", "ms", 1};
    Figure write{"Write RAM", "ms", 1};
    Figure writeRef{"plain loop, sixteen paced writes and sixteen reads", "ms", 1};
    Figure start{"Current Tuning Start", "ms", 1};
    Figure startRef{"plain loop, Start's five transactions", "ms", 1};
    Figure latency{"event posted during Read RAM, delay", "ms"};
    Figure fill{"FillTable", "ms"};
    Figure fillCpu{"FillTable, CPU time of the thread", "ms"};
    Figure withdraw{"RemoveShownRecords", "ms"};
};

bool transfer(Program &p, QPushButton *button, const QString &success)
{
    p.prompter.texts.clear();
    button->click();
    return !p.prompter.texts.isEmpty() && p.prompter.texts.last() == success;
}

void runSize(Program &p, PlainDrive &plain, SizeRun &run, int rounds)
{
    p.newDataDir();
    if (!seedRecords(p.dataDir->path(), run.records)) {
        std::fprintf(stderr, "bench_params: cannot seed %d records\n", run.records);
        return;
    }
    ParametersWindow *window = nullptr;
    for (int round = 0; round < rounds; ++round) {
        run.open.add(openParameters(p, window));
        dispose(window);
    }

    openParameters(p, window);
    std::array<quint16, 16> values{};
    for (int round = 0; round < rounds; ++round) {
        double t0 = bench::monoMs();
        if (plain.readParameters(values))
            run.readRef.add(bench::monoMs() - t0);
        else
            run.readRef.fail();

        bool ok = false;
        withPostedEvents(run.latency, [&] {
            t0 = bench::monoMs();
            ok = transfer(p, window->findChild<QPushButton *>(QStringLiteral("readdata")), Texts::ReadDone);
        });
        if (ok)
            run.read.add(bench::monoMs() - t0);
        else
            run.read.fail();

        t0 = bench::monoMs();
        std::array<quint16, 16> readBack{};
        if (plain.writeParameters(values) && plain.readParameters(readBack))
            run.writeRef.add(bench::monoMs() - t0);
        else
            run.writeRef.fail();
        t0 = bench::monoMs();
        if (window->isVisible() && window->dataShown() &&
            transfer(p, window->findChild<QPushButton *>(QStringLiteral("writedata")), Texts::WriteDone))
            run.write.add(bench::monoMs() - t0);
        else
            run.write.fail();
        if (!window->isVisible()) {
            // A failed transfer closed the window: open it again.
            dispose(window);
            openParameters(p, window);
        }
    }

    for (int i = 0; i < 10 * rounds; ++i) {
        double t0 = bench::monoMs();
        window->RemoveShownRecords();
        run.withdraw.add(bench::monoMs() - t0);
        t0 = bench::monoMs();
        const double cpu0 = bench::threadCpuMs();
        window->FillTable();
        run.fill.add(bench::monoMs() - t0);
        // Apart from the time the thread spent waiting for a core or the disk.
        run.fillCpu.add(bench::threadCpuMs() - cpu0);
        QCoreApplication::processEvents(); // the grid repaints as it would
    }
    dispose(window);

    auto *tuning = new CurrentTuningWindow(*p.ctx);
    tuning->show();
    tuning->load();
    const char *boxes[] = {"Text1_0", "Text1_1", "Text1_2"};
    const char *texts[] = {"1000", "200", "2"};
    for (int i = 0; i < 3; ++i)
        tuning->findChild<QLineEdit *>(QLatin1String(boxes[i]))->setText(QLatin1String(texts[i]));
    auto *startButton = tuning->findChild<QPushButton *>(QStringLiteral("Command1"));
    for (int round = 0; round < rounds; ++round) {
        double t0 = bench::monoMs();
        if (plain.start(1000, 200, 2 * 1024))
            run.startRef.add(bench::monoMs() - t0);
        else
            run.startRef.fail();
        p.prompter.texts.clear();
        t0 = bench::monoMs();
        startButton->click();
        if (p.prompter.texts.isEmpty() && tuning->isVisible())
            run.start.add(bench::monoMs() - t0);
        else
            run.start.fail();
    }
    dispose(tuning);
}

void printSize(const SizeRun &run)
{
    const bool largest = run.records >= 100000;
    std::printf("\n== %d records in the table ==\n", run.records);
    run.open.print(kOpenMs);
    if (!largest)
        std::printf("  (the target applies with 100000 records)\n");
    printAgainst(run.read, run.readRef, kReadFloorMs, kReadAgainstReference);
    printAgainst(run.write, run.writeRef, kWriteFloorMs, kReadAgainstReference);
    printAgainst(run.start, run.startRef, kStartFloorMs, kReadAgainstReference);
    std::printf("%s; p99 %.3f ms against the target p99 <= %.1f ms\n", run.latency.line().c_str(),
                run.latency.samples().p99(), kLatencyP99Ms);
    std::printf("%s; p99 %.3f ms against the target p99 <= %.1f ms%s\n", run.fill.line().c_str(),
                run.fill.samples().p99(), kFillP99Ms, largest ? "" : " (at 100000 records)");
    run.fillCpu.print();
    run.withdraw.print();
}

// The CPU share of a core over `seconds` of Read RAM after Read RAM, in
// `rounds` pieces for each port chosen (alternating when there are several).
// The plain loop's own share over the same span, in alternate pieces, is the
// floor that paced waits cost on this machine.
void cpuShare(Program &p, PlainDrive &plain, int records, int rounds, double seconds)
{
    p.newDataDir();
    seedRecords(p.dataDir->path(), records);
    ParametersWindow *window = nullptr;
    openParameters(p, window);
    auto *readdata = window->findChild<QPushButton *>(QStringLiteral("readdata"));
    const int ports = p.port.size();
    std::vector<Figure> shares;
    for (int i = 0; i < ports; ++i) {
        const std::string on = ports > 1 ? ", " + p.port.description(i).toStdString() : std::string();
        shares.emplace_back("CPU share of a core during repeated Read RAM" + on, "%", 2);
    }
    Figure plainShare("CPU share of a core, the plain loop's sixteen reads over and over", "%", 2);
    Figure reads("Read RAM in the CPU run", "ms", 1);
    const double piece = seconds * 1000.0 / rounds;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < ports; ++i) {
            if (!p.port.use(i)) {
                shares[size_t(i)].fail();
                continue;
            }
            const double cpu0 = bench::processCpuMs();
            const double t0 = bench::monoMs();
            while (bench::monoMs() - t0 < piece) {
                const double r0 = bench::monoMs();
                if (transfer(p, readdata, Texts::ReadDone))
                    reads.add(bench::monoMs() - r0);
                else
                    reads.fail();
                if (!window->isVisible()) {
                    dispose(window);
                    openParameters(p, window);
                    readdata = window->findChild<QPushButton *>(QStringLiteral("readdata"));
                }
            }
            shares[size_t(i)].add(100.0 * (bench::processCpuMs() - cpu0) / (bench::monoMs() - t0));

            const double plainCpu0 = bench::processCpuMs();
            const double plain0 = bench::monoMs();
            std::array<quint16, 16> values{};
            while (bench::monoMs() - plain0 < piece)
                plain.readParameters(values);
            plainShare.add(100.0 * (bench::processCpuMs() - plainCpu0) / (bench::monoMs() - plain0));
        }
    }
    p.port.use(0);
    dispose(window);
    std::printf("\n== %.0f s of repeated Read RAM with %d records, %d pieces%s ==\n", seconds, records, rounds,
                ports > 1 ? " per port" : "");
    for (const Figure &share : shares)
        share.print(kCpuPercent);
    plainShare.print();
    for (const Figure &share : shares) {
        std::printf("  %s against the plain loop (medians): ratio %.2f\n",
                    ports > 1 ? share.name().c_str() : "the program",
                    share.samples().median() / std::max(plainShare.samples().median(), 1e-9));
    }
    for (int i = 1; i < ports; ++i) {
        std::printf("  %s against %s (medians): ratio %.2f\n", qPrintable(p.port.description(i)),
                    qPrintable(p.port.description(0)), shares[size_t(i)].ratioTo(shares[0]));
    }
    reads.print(kReadFloorMs * kReadAgainstFloor);
}

// Read RAM with the traffic monitor open beside the window (every frame goes
// into its log, the monitor takes a batch each 100 ms) against closed, in
// alternate rounds.
void monitorCost(Program &p, int rounds)
{
    p.newDataDir();
    seedRecords(p.dataDir->path(), 10);
    ParametersWindow *window = nullptr;
    openParameters(p, window);
    auto *readdata = window->findChild<QPushButton *>(QStringLiteral("readdata"));
    TrafficLog traffic;
    TrafficMonitorWindow monitor(traffic, p.prompter);
    monitor.followLink(&p.link); // as the main window has it
    Figure closed("Read RAM, traffic monitor closed", "ms", 1);
    Figure open("Read RAM, traffic monitor open", "ms", 1);
    for (int round = 0; round < rounds; ++round) {
        for (Figure *f : {&closed, &open}) {
            const bool monitored = f == &open;
            p.link.setObserver(monitored ? &traffic : nullptr);
            monitor.setVisible(monitored);
            const double t0 = bench::monoMs();
            if (transfer(p, readdata, Texts::ReadDone))
                f->add(bench::monoMs() - t0);
            else
                f->fail();
            if (!window->isVisible()) {
                // A failed transfer closed the window: the next round opens it again.
                dispose(window);
                openParameters(p, window);
                readdata = window->findChild<QPushButton *>(QStringLiteral("readdata"));
            }
        }
    }
    p.link.setObserver(nullptr);
    monitor.pull();
    dispose(window);
    std::printf("\n== the traffic monitor, %lld frames logged ==\n", static_cast<long long>(traffic.lastSeq()));
    closed.print();
    open.printAgainst(closed, 1.01);
}

// ---- resident memory, each in a process of its own ---------------------------

struct InProcessDrive {
    SteadyClock clock;
    SimDrive drive;
    SimPort port{drive, clock};
    CountingPrompter prompter;
    MemoryStatus status;
    ModbusLink link{port, clock};
    LinkReporter reporter{link, prompter};
    RegisterAccess access{link, status};
    TaskWindows tasks{port, prompter};
    QTemporaryDir dataDir;
    AppContext ctx{port, clock, prompter, status, link, access, reporter, tasks, dataDir.path()};
};

// Parameters opened on a table of `records`, then Read RAM.
int rssWithRecords(int records)
{
    InProcessDrive d;
    if (!seedRecords(d.dataDir.path(), records))
        return 1;
    d.port.open(QStringLiteral("sim:drive"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
    d.link.setBaudK(kBaudK);
    auto *window = new ParametersWindow(d.ctx);
    window->show();
    window->load();
    window->findChild<QPushButton *>(QStringLiteral("readdata"))->click();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    std::printf("rss %.2f\n", bench::residentMb());
    dispose(window);
    return 0;
}

// The main window, then every window the program has, one after the other as
// a user opens them: Com Config (Open), Log In (as Administrator), the four
// task windows, User Password, Product Information and Contact Us.
int rssAfterEveryWindow()
{
    InProcessDrive d;
    registerTaskWindows(d.ctx);
    PortMap ports;
    ports.map(1, QStringLiteral("sim:drive"), QStringLiteral("simulated drive"));
    MainWindow main(d.ctx, ports, QString());
    main.show();
    const auto settle = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    };
    const auto trigger = [&main](const char *name) {
        if (QAction *a = main.findChild<QAction *>(QLatin1String(name)))
            a->trigger();
    };
    settle();
    trigger("comConfiguration");
    if (!main.comConfig())
        return 1;
    main.comConfig()->findChild<QPushButton *>(QStringLiteral("openPort"))->click();
    settle();
    if (!main.logIn())
        return 1;
    main.logIn()->findChild<QComboBox *>(QStringLiteral("Combo1"))->setCurrentIndex(1);
    main.logIn()->findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(QStringLiteral("8888"));
    main.logIn()->findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    settle();
    for (const char *task : {"I_test", "P_test", "ErrCheck", "displaypara"}) {
        trigger(task);
        settle();
        if (QWidget *w = d.tasks.current())
            w->close();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (const char *shell : {"SetPassWord", "productInfo", "contactUs"}) {
        trigger(shell);
        settle();
    }
    std::printf("rss %.2f\n", bench::residentMb());
    return 0;
}

void rssFigure(Figure &figure, const QStringList &args, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
        child.waitForFinished(120000);
        const QByteArray out = child.readAllStandardOutput();
        const int at = out.indexOf("rss ");
        if (child.exitCode() != 0 || at < 0)
            figure.fail();
        else
            figure.add(out.mid(at + 4).trimmed().toDouble());
    }
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (!bench::takePortOption(args)) {
        std::fprintf(stderr, "bench_params: --port wants host, qt, posix-hangup or posix-timer\n");
        return 2;
    }
    if (args.size() == 3 && args[1] == QLatin1String("--rss-records"))
        return rssWithRecords(args[2].toInt());
    if (args.size() == 2 && args[1] == QLatin1String("--rss-windows"))
        return rssAfterEveryWindow();

    int rounds = bench::kMinRounds;
    double cpuSeconds = 60;
    QList<int> sizes{10, 1000, 100000};
    QString only;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--cpu-seconds") && i + 1 < args.size()) {
            cpuSeconds = std::max(1.0, args[++i].toDouble());
        } else if (args[i] == QLatin1String("--only") && i + 1 < args.size()) {
            only = args[++i];
        } else if (args[i] == QLatin1String("--sizes") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString &n : args[++i].split(QLatin1Char(',')))
                sizes << n.toInt();
        } else {
            rounds = std::max(rounds, args[i].toInt());
        }
    }

    SimProcess programSim, referenceSim;
    if (!programSim.start() || !referenceSim.start()) {
        std::fprintf(stderr, "bench_params: cannot start %s\n", VX_DRIVE_SIM);
        return 1;
    }
    Program program;
    PlainDrive plain;
    if (!program.open(programSim.device) || !plain.open(referenceSim.device)) {
        std::fprintf(stderr, "bench_params: cannot open the simulated drives' ptys\n");
        return 1;
    }
    QStringList described;
    for (int i = 0; i < program.port.size(); ++i)
        described << program.port.description(i);
    std::printf("vx-drive-sim on %s (the program, %s) and %s (the plain loop), 38400 baud 8N2, %d rounds\n",
                qPrintable(programSim.device), qPrintable(described.join(QStringLiteral(" / "))),
                qPrintable(referenceSim.device), rounds);
    std::printf("prescribed floors: Read RAM %.0f ms, Write RAM %.0f ms, Start %.0f ms\n", kReadFloorMs, kWriteFloorMs,
                kStartFloorMs);

    if (only == QLatin1String("cpu")) {
        cpuShare(program, plain, *std::max_element(sizes.begin(), sizes.end()), rounds, cpuSeconds);
        return 0;
    }
    if (only == QLatin1String("monitor")) {
        monitorCost(program, rounds);
        return 0;
    }
    for (const int records : sizes) {
        SizeRun run;
        run.records = records;
        runSize(program, plain, run, rounds);
        printSize(run);
        std::fflush(stdout);
    }
    cpuShare(program, plain, *std::max_element(sizes.begin(), sizes.end()), rounds, cpuSeconds);
    monitorCost(program, rounds);

    Figure rssRecords("resident memory, Parameters with 100000 records after Read RAM", "MB", 1);
    rssFigure(rssRecords, {QStringLiteral("--rss-records"), QStringLiteral("100000")}, rounds);
    Figure rssWindows("resident memory after opening every window", "MB", 1);
    rssFigure(rssWindows, {QStringLiteral("--rss-windows")}, rounds);
    std::printf("\n== resident memory, each sample a fresh process ==\n");
    rssRecords.print(kRssMb);
    rssWindows.print(kRssMb);
    return 0;
}
