// Figures for the Current Tuning window: the cost of one plot redraw, and
// how long Start takes to a drawn curve against the waits the protocol
// prescribes for it. Prints figures; it asserts nothing.

#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"
#include "shell/AppContext.h"
#include "shell/LinkReporter.h"
#include "shell/Prompter.h"
#include "shell/TaskWindows.h"
#include "sim/SimDrive.h"
#include "sim/SimPort.h"
#include "sim/StepModel.h"
#include "tuning/CurrentTuningWindow.h"
#include "tuning/StepPlot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace
{
// Answers at once instead of opening a dialog, which would wait for a user and stall the timed
// runs.
class CountingPrompter final : public Prompter
{
public:
    MsgResult show(const QString &text, const QString &, MsgButtons, MsgIcon) override
    {
        std::printf("  unexpected message: %s\n", qPrintable(text));
        return MsgResult::Ok;
    }
};

void benchRedraw()
{
    StepPlot plot;
    QVector<float> samples;
    for (double s : StepModel::response(1000, 200, 2.0))
        samples << float(s);
    plot.setCapture(2.0f, samples);
    // The widget must be visible for the second loop: Qt's repaint() does nothing on a hidden one.
    plot.show();
    // Fifty redraws outside the timing, so first-use costs do not enter the mean.
    for (int i = 0; i < 50; ++i)
        plot.redraw(2.0f);

    constexpr int rounds = 3000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        plot.redraw(2.0f);
    // Nanoseconds to microseconds, then per round: 300 ms for 3000 rounds is 100 us each.
    const double redrawUs = double(t.nsecsElapsed()) / 1e3 / rounds;

    t.restart();
    for (int i = 0; i < rounds; ++i) {
        plot.redraw(2.0f);
        // repaint() paints before it returns. update() would only queue a paint for the event
        // loop, which does not run here, and the loop would time no painting.
        plot.repaint();
    }
    const double withPaintUs = double(t.nsecsElapsed()) / 1e3 / rounds;

    std::printf("Plot redraw, full view, 200 samples (199 segments + 2 lines), offscreen:\n");
    std::printf("  redraw onto the canvas   %8.1f us   (target well under 2000 us: %.3f of it)\n", redrawUs,
                redrawUs / 2000.0);
    std::printf("  redraw + paint to widget %8.1f us   (%.3f of 2000 us)\n", withPaintUs, withPaintUs / 2000.0);
}

// The waits Start prescribes at 38400 baud: 1 ms after each request byte, the
// exchange's own wait, ReceiveReply's wait after reading, and the settle pause
// after the three writes.
int prescribedStartMs(int baudK)
{
    // Whole-number division drops fractions of a millisecond, and baudK must not be zero. At 38,
    // replyWait(8) is 80 / 38 + 5 = 7 ms and shortWait(8) is 1 ms.
    const auto replyWait = [baudK](int expectLen) { return (expectLen * 10) / baudK + 5; };
    const auto shortWait = [baudK](int expectLen) { return expectLen / baudK + 1; };
    const int write = 8;
    const int read200 = 406;
    // At baudK 38 the terms below are 40 ms for request bytes, 30 for Kp and Ki, 9 for the test
    // current, 503 for the trigger and 111 + 11 = 122 for the block: 704 ms in total, most of it
    // the 500 ms pause.
    int ms = 5 * 8;                                                     // request bytes
    ms += 2 * (replyWait(write) + shortWait(write) + replyWait(write)); // Kp, Ki
    ms += shortWait(write) + shortWait(write) + replyWait(write);       // test current
    ms += (replyWait(write) - 5 + 500) + shortWait(write);              // trigger
    ms += replyWait(read200) + shortWait(read200);                      // the block
    return ms;
}

// The objects are declared in the order they build on one another. Locals are destroyed in
// reverse, so the window goes before the context, link, port and drive it works with.
void benchStart()
{
    SteadyClock clock;
    SimDrive drive;
    SimPort port(drive, clock);
    CountingPrompter prompter;
    MemoryStatus status;
    ModbusLink link(port, clock);
    LinkReporter reporter(link, prompter);
    RegisterAccess access(link, status);
    TaskWindows tasks(port, prompter);
    AppContext ctx{port, clock, prompter, status, link, access, reporter, tasks, QString()};
    // The parse result is dereferenced unchecked, which relies on this literal being valid. The
    // link's rate is set separately, in whole kilobaud, and prescribedStartMs() gets that same
    // number back through BaudK().
    port.open(QStringLiteral("sim"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
    link.setBaudK(38);

    CurrentTuningWindow form(ctx);
    form.show();
    form.load();
    // Widgets are found by object name, and findChild() returns null for an unknown one, so
    // renaming them in the window breaks this bench. The entries are the 1000, 200 and 2 that
    // benchRedraw() gives the model.
    form.findChild<QLineEdit *>(QStringLiteral("Text1_0"))->setText(QStringLiteral("1000"));
    form.findChild<QLineEdit *>(QStringLiteral("Text1_1"))->setText(QStringLiteral("200"));
    form.findChild<QLineEdit *>(QStringLiteral("Text1_2"))->setText(QStringLiteral("2"));
    auto *start = form.findChild<QPushButton *>(QStringLiteral("Command1"));
    auto *dataSource = form.findChild<QTimer *>(QStringLiteral("DataSource"));

    const int prescribed = prescribedStartMs(link.BaudK());
    std::printf("Start to a drawn curve, in-process simulated drive with line timing, real clock:\n");
    std::printf("  prescribed waits and byte pacing: %d ms\n", prescribed);
    double bestCapture = 1e9;
    double sumCapture = 0;
    double sumDrawn = 0;
    constexpr int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        double drawnAt = -1;
        bool capturing = true;
        QEventLoop loop;
        // Connected after the window's own redraw, so it runs once the curve
        // is drawn; ticks during the capture still draw the previous one.
        const auto c = QObject::connect(dataSource, &QTimer::timeout, &loop, [&] {
            // Ticks delivered while click() is still running are ignored; they must not be taken
            // for the finished curve.
            if (capturing)
                return;
            drawnAt = clock.nowMs();
            loop.quit();
        });
        const double t0 = clock.nowMs();
        // click() runs the connected handlers before it returns, so the time across it is taken as
        // the capture time.
        start->click();
        const double captured = clock.nowMs() - t0;
        // Must be cleared before exec(): otherwise each tick would return early, nothing would
        // quit the loop and the bench would hang.
        capturing = false;
        loop.exec();
        // The lambda refers to variables of this round, so the connection is cut before they go
        // out of scope.
        QObject::disconnect(c);
        // Counted from the click, so it contains the capture as well as the wait for the next
        // tick.
        const double drawn = drawnAt - t0;
        std::printf("  run %d: capture %.1f ms (ratio %.3f), curve drawn after %.1f ms\n", i + 1, captured,
                    captured / prescribed, drawn);
        bestCapture = std::min(bestCapture, captured);
        sumCapture += captured;
        sumDrawn += drawn;
    }
    std::printf("  mean capture %.1f ms, ratio %.3f (best %.3f); mean to drawn curve %.1f ms "
                "(the first tick comes up to 100 ms after the capture)\n",
                sumCapture / rounds, sumCapture / rounds / prescribed, bestCapture / prescribed, sumDrawn / rounds);
    form.hide();
}
} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A
    // platform already set in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchRedraw();
    benchStart();
    return 0;
}
