// The program as the engineer starts it (the built calibrix, offscreen unless
// --display is given and DISPLAY is set), on a vx-drive-sim pty: from a click
// of Read RAM to "Read finish successfully!", against a plain C loop that
// reads the same sixteen parameters with the pacing the protocol prescribes
// (one write() per byte, absolute clock_nanosleep) from a second vx-drive-sim,
// in alternate rounds of the same run. Whatever the program does beyond its
// pacing, anywhere between the click and the message, shows in the ratio.
// The same rounds are then run again while two busy processes keep both
// cores loaded, to show how the ratio moves on a busy machine.
//
//   bench_program [ROUNDS] [--display] [--quiet-only]
//
// ROUNDS defaults to 10 (never fewer); one more round of each side warms up
// and is not counted.

#include "common/BenchStats.h"
#include "link/Registers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
constexpr double kRatioTarget = 1.02;
// The line at 38400 baud (BaudK 38): a one-register read expects 8 bytes
// (its reply wait 7 ms, its short wait 1 ms).
constexpr int kBaudK = 38;
constexpr int replyWait(int expectLen)
{
    return expectLen * 10 / kBaudK + 5;
}
constexpr int shortWait(int expectLen)
{
    return expectLen / kBaudK + 1;
}
const char *const kPassword = "8888"; // the simulated drive's administrator password

struct SimProcess {
    QProcess process;
    QString device;
    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VX_DRIVE_SIM), {});
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
            return false;
        device = QString::fromLocal8Bit(process.readLine()).trimmed();
        return !device.isEmpty();
    }
    ~SimProcess()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }
};

quint16 crc16(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray readFrame(quint16 reg)
{
    QByteArray f;
    f.append(char(1)).append(char(3)).append(char(reg >> 8)).append(char(reg & 0xFF)).append(char(0)).append(char(1));
    const quint16 crc = crc16(f);
    return f.append(char(crc & 0xFF)).append(char(crc >> 8));
}

// Read RAM written plainly: sixteen one-register reads, each 8 bytes a
// millisecond apart, the reply wait, one look, the short wait and the settle wait.
class PlainReader
{
public:
    ~PlainReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool open(const QString &device)
    {
        fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B38400);
        cfsetospeed(&t, B38400);
        t.c_cflag |= CSTOPB | CLOCAL | CREAD;
        return tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    bool readParameters()
    {
        bool ok = true;
        for (const quint16 reg : Reg::ParameterSet) {
            tcflush(fd_, TCIFLUSH);
            const QByteArray request = readFrame(reg);
            for (const char byte : request) {
                if (::write(fd_, &byte, 1) != 1)
                    return false;
                pacer_.sleepFor(1);
            }
            pacer_.sleepFor(replyWait(8));
            // A drive late on a busy machine is looked at again, each
            // millisecond, for the reply's line time and some more (as the
            // program's looks do).
            int waiting = 0;
            const double giveUp = bench::monoMs() + 7 * 11 / 38.4 + 20;
            while ((ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 7) && bench::monoMs() < giveUp)
                pacer_.sleepFor(1);
            QByteArray got(std::max(waiting, 0), '\0');
            const ssize_t n = got.isEmpty() ? 0 : ::read(fd_, got.data(), size_t(got.size()));
            got.resize(n > 0 ? int(n) : 0);
            pacer_.sleepFor(shortWait(8));
            pacer_.sleepFor(replyWait(8));
            ok = ok && got.size() == 7 && crc16(got.left(5)) == quint16(quint8(got[5]) | quint8(got[6]) << 8);
        }
        return ok;
    }

private:
    int fd_ = -1;
    bench::PlainPacer pacer_;
};

// The program, driven through its benchmark hook (CALIBRIX_BENCH_DRIVE).
class Program
{
public:
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.write("quit\n");
            process_.waitForBytesWritten(1000);
            if (!process_.waitForFinished(5000))
                process_.kill();
        }
    }
    bool start(const QString &device, bool onDisplay)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CALIBRIX_BENCH_DRIVE"), QString::fromLatin1(kPassword));
        if (!onDisplay)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setReadChannel(QProcess::StandardOutput);
        process_.start(QStringLiteral(CALIBRIX_BIN), {QStringLiteral("--port"), QStringLiteral("COM1=") + device});
        return process_.waitForStarted(10000) && waitFor("ready", 30000).has_value();
    }
    // One Read RAM: its time from the click to the closing message, in ms.
    std::optional<double> readRam()
    {
        process_.write("go\n");
        process_.waitForBytesWritten(1000);
        // "read-ram MS", or "read-ram-failed" when another message closed it.
        const std::optional<QByteArray> line = waitFor("read-ram", 20000);
        if (!line || !line->startsWith("read-ram "))
            return std::nullopt;
        return line->mid(9).toDouble();
    }

private:
    std::optional<QByteArray> waitFor(const QByteArray &start, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith(start))
                    return line;
            }
            if (process_.state() == QProcess::NotRunning)
                break;
            process_.waitForReadyRead(100);
        }
        std::fprintf(stderr, "bench_program: no \"%s\" from the program\n%s\n", start.constData(),
                     process_.readAllStandardError().constData());
        return std::nullopt;
    }
    QProcess process_;
};

// Processes that keep every core busy while they live.
class Load
{
public:
    explicit Load(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            p->waitForStarted(5000);
            busy_.push_back(std::move(p));
        }
    }
    ~Load()
    {
        for (auto &p : busy_) {
            p->kill();
            p->waitForFinished(3000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> busy_;
};

void series(const char *title, Program &program, PlainReader &plain, int rounds)
{
    bench::Figure ours(std::string("calibrix, click of Read RAM to its closing message (") + title + ")", "ms", 1);
    bench::Figure reference(std::string("plain C loop, the same 16 reads with the prescribed pacing (") + title + ")",
                            "ms", 1);
    for (int round = -1; round < rounds; ++round) {
        const std::optional<double> ms = program.readRam();
        const double t0 = bench::monoMs();
        const bool ok = plain.readParameters();
        const double plainMs = bench::monoMs() - t0;
        if (round < 0)
            continue; // warms up
        if (ms)
            ours.add(*ms);
        else
            ours.fail();
        if (ok)
            reference.add(plainMs);
        else
            reference.fail();
    }
    std::printf("\n== %s, %d rounds ==\n", title, rounds);
    reference.print();
    ours.printAgainst(reference, kRatioTarget);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool onDisplay = args.contains(QStringLiteral("--display")) && qEnvironmentVariableIsSet("DISPLAY");
    int rounds = 10;
    for (int i = 1; i < args.size(); ++i)
        rounds = std::max(rounds, args[i].toInt());

    SimProcess programSim, plainSim;
    if (!programSim.start() || !plainSim.start()) {
        std::fprintf(stderr, "bench_program: cannot start %s\n", VX_DRIVE_SIM);
        return 1;
    }
    PlainReader plain;
    if (!plain.open(plainSim.device)) {
        std::fprintf(stderr, "bench_program: cannot open %s\n", qPrintable(plainSim.device));
        return 1;
    }
    Program program;
    if (!program.start(programSim.device, onDisplay)) {
        std::fprintf(stderr, "bench_program: the program did not get to Read RAM\n");
        return 1;
    }
    std::printf("platform: %s; calibrix on %s, the plain loop on %s\n", onDisplay ? "display" : "offscreen",
                qPrintable(programSim.device), qPrintable(plainSim.device));
    series("quiet", program, plain, rounds);
    if (!args.contains(QStringLiteral("--quiet-only"))) {
        const Load load(2);
        series("both cores kept busy by two other processes", program, plain, rounds);
    }
    return 0;
}
