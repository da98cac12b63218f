#include "BenchDriver.h"
#include "TaskRegistry.h"

#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/PortDiscovery.h"
#include "link/PortMap.h"
#include "link/PortRouter.h"
#include "link/HostSerialPort.h"
#include "link/RegisterAccess.h"
#include "shell/AppContext.h"
#include "shell/LinkReporter.h"
#include "shell/MainWindow.h"
#include "shell/MessageBoxPrompter.h"
#include "shell/Pictures.h"
#include "shell/ShellFiles.h"
#include "shell/StatusPanel.h"
#include "shell/TaskWindows.h"
#include "sim/SimDrive.h"
#include "sim/SimOptions.h"
#include "sim/SimPort.h"
#include "sim/StepModel.h"
#include "tuning/CaptureStore.h"
#include "tuning/TuningSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace
{
// The in-process simulated drive's device name; any "sim:" device reaches it.
const QString kSimDevice = QStringLiteral("sim:vx140");

// The parameter database lives in the program's folder when it may write
// there, else in the per-user application data folder.
QString dataFolder()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    if (QFileInfo(programDir).isWritable())
        return programDir;
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

int usageError(const QString &text)
{
    std::fprintf(stderr, "calibrix: %s\n", qPrintable(text));
    return 2;
}

// For the start-up benchmark: says "shown" on standard output once the
// workspace has painted for the first time.
class ShownReporter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
        }
        return false;
    }
};
// Calls `then` once, after the first paint of the watched widget, from the
// event loop: the paint is not held up by it.
class AfterFirstPaint : public QObject
{
public:
    explicit AfterFirstPaint(std::function<void()> then) : then_(std::move(then)) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && then_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(then_, {}));
        }
        return false;
    }

private:
    std::function<void()> then_;
};
} // namespace

int main(int argc, char **argv)
{
    // --help and --version print and leave, with no display needed.
    bool textOnly = false;
    for (int i = 1; i < argc; ++i)
        for (const char *opt : {"-h", "--help", "--help-all", "-v", "--version"})
            textOnly = textOnly || std::strcmp(argv[i], opt) == 0;
    std::unique_ptr<QCoreApplication> application =
        textOnly ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication &app = *application;
    if (!textOnly)
        QApplication::setStyle(new PlainIconStyle);
    QCoreApplication::setApplicationName(QStringLiteral("calibrix"));
    // Where QSettings keeps what the engineer set (the step-sample period, the
    // link profile of each device).
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("Calibrix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALIBRIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tunes and configures a VX140 digital stepper drive."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("simulated-drive"),
         QStringLiteral("Maps COM1 to the built-in simulated drive (%1).").arg(kSimDevice)},
        {QStringLiteral("port"),
         QStringLiteral("Maps a port list entry to a serial device, e.g. COM2=/dev/ttyUSB0. Repeatable."),
         QStringLiteral("COMn=DEVICE")},
        {QStringLiteral("fast-link"),
         QStringLiteral("Sends each request in one piece and takes the reply as soon as it is whole, for drives and "
                        "adapters that need no byte pacing. Same frames and checks.")},
    });
    addSimOptions(parser);
    parser.process(app);

    SteadyClock clock;
    SimDrive drive;
    SimPort simPort(drive, clock);
    QString error;
    if (!applySimOptions(parser, drive, &error))
        return usageError(error);

    PortMap ports;
    if (parser.isSet(QStringLiteral("simulated-drive")))
        ports.map(1, kSimDevice, QStringLiteral("simulated drive"));
    const QStringList mappings = parser.values(QStringLiteral("port"));
    for (const QString &text : mappings) {
        const auto mapping = PortMap::parseMapping(text);
        if (!mapping)
            return usageError(QStringLiteral("--port wants COMn=DEVICE with n from 1 to 12, not \"%1\"").arg(text));
        const bool sim = mapping->second.startsWith(QLatin1String("sim:"));
        ports.map(mapping->first, mapping->second, sim ? QStringLiteral("simulated drive") : QString());
    }

    HostSerialPort serial;
    PortRouter port(serial);
    port.addBackend(QStringLiteral("sim:"), simPort);
    MessageBoxPrompter prompter;
    StatusPanel status;
    ModbusLink link(port, clock);
    LinkReporter linkReporter(link, prompter);
    if (parser.isSet(QStringLiteral("fast-link")))
        link.setProfile(LinkProfile::Fast);
    RegisterAccess access(link, status);
    TaskWindows tasks(port, prompter);
    HostPortInfoSource hostDevices;
    AppContext ctx{port, clock, prompter, status, link, access, linkReporter, tasks, dataFolder()};
    // The entries not mapped above take the host's devices, and follow them as they come and go.
    ctx.portInfo = &hostDevices;
    QSettings settings;
    ctx.settings = &settings;
    // The tuning session (captures, settings) lives as long as the program;
    // the windows that use it are handed it. The context keeps it too, for
    // the windows that still look it up there.
    auto tuning = std::make_shared<TuningSession>(std::make_unique<QSettings>());
    ctx.tuning.session = tuning;
    registerTaskWindows(ctx, *tuning);
    // The simulated drive states how it records its step test; a real drive does not.
    ctx.tuning.recording = [&simPort] {
        if (!simPort.isOpen())
            return StepRecording{};
        return StepRecording{StepModel::SamplePeriodMs, StepModel::PreTrigger, QStringLiteral("the simulated drive")};
    };

    MainWindow main(ctx, ports, ShellFiles::locate(QStringLiteral("en.bmp")), &status);
    prompter.setParent(&main);
    ShownReporter reporter;
    if (qEnvironmentVariableIsSet("CALIBRIX_REPORT_SHOWN"))
        main.workspace()->viewport()->installEventFilter(&reporter);
    // The captures of earlier sessions, read once the window is up.
    CaptureStore captures(*tuning, prompter, CaptureStore::defaultPath());
    AfterFirstPaint readCaptures([&captures] { captures.load(); });
    main.workspace()->viewport()->installEventFilter(&readCaptures);
    main.show();
    // For the program-level benchmark: a scripted engineer (see BenchDriver).
    std::unique_ptr<BenchDriver> driver;
    if (qEnvironmentVariableIsSet("CALIBRIX_BENCH_DRIVE")) {
        driver = std::make_unique<BenchDriver>(main, qEnvironmentVariable("CALIBRIX_BENCH_DRIVE"));
        driver->start();
    }
    return app.exec();
}
