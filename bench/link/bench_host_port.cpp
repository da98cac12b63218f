// What each host port costs, with no window in the way:
//
//  1. Read RAM's sixteen one-register reads through the link (request paced
//     a byte a millisecond, ReplyWait, the look, ShortWait, a settling
//     ReplyWait) against vx-drive-sim on a pty, over and over, beside the
//     plain C loop doing the same frames with clock_nanosleep against a
//     second vx-drive-sim. Pieces of each port and of the plain loop
//     alternate. The process's CPU share of a core, and its wake-ups (the
//     voluntary context switches) per transaction.
//  2. An open port on a pty whose other end says nothing: CPU share and
//     wake-ups per second, against the same event loop with no port open.
//  3. The other end closed: how soon each port reports the loss.
//
//   bench_host_port [ROUNDS] [--seconds S] [--only reads|idle]
//
// ROUNDS defaults to 5 (never fewer), S (one piece) to 6.

#include "common/BenchStats.h"
#include "common/PlainDrive.h"

#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/PosixSerialPort.h"
#include "link/QtSerialPort.h"
#include "link/Registers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <cstdio>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace
{
enum class Kind { None, Qt, PosixHangUp, PosixTimer };

std::unique_ptr<SerialPort> makePort(Kind kind)
{
    switch (kind) {
    case Kind::None: return {};
    case Kind::Qt: return std::make_unique<QtSerialPort>();
    case Kind::PosixHangUp: return std::make_unique<PosixSerialPort>(PosixSerialPort::IdleWatch::HangUp);
    case Kind::PosixTimer: return std::make_unique<PosixSerialPort>(PosixSerialPort::IdleWatch::Timer);
    }
    return {};
}

LineSettings line()
{
    return *LineSettings::parse(QStringLiteral("38400,n,8,2"));
}

long voluntarySwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

void runFor(double ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU share and wake-ups over one piece of work.
struct Meter {
    double cpu0 = bench::processCpuMs();
    long switches0 = voluntarySwitches();
    double t0 = bench::monoMs();
    double spanMs() const { return bench::monoMs() - t0; }
    double cpuShare() const { return 100.0 * (bench::processCpuMs() - cpu0) / spanMs(); }
    long switches() const { return voluntarySwitches() - switches0; }
};

struct ReadSide {
    std::string name;
    Kind kind;
    bench::Figure cpu;
    bench::Figure wakeups;
    long failed = 0;
    ReadSide(const std::string &n, Kind k)
        : name(n), kind(k), cpu(n + ", CPU share of a core", "%", 2), wakeups(n + ", wake-ups per transaction", "", 2)
    {
    }
};

// Read RAM's reads as the Parameters window makes them, without the window.
void readPiece(ReadSide &side, const QString &device, double ms)
{
    SteadyClock clock;
    std::unique_ptr<SerialPort> port = makePort(side.kind);
    if (!port->open(device, line())) {
        side.cpu.fail();
        return;
    }
    ModbusLink link(*port, clock);
    link.setBaudK(bench::kBaudK);
    const Meter m;
    long transactions = 0;
    while (m.spanMs() < ms) {
        for (const quint16 reg : Reg::ParameterSet) {
            link.SendRequest(1, Reg::FnRead, reg, 1);
            link.DelayMs(link.ReplyWait());
            link.ReceiveReply(1, Reg::FnRead);
            link.DelayMs(link.ReplyWait());
            side.failed += link.ErrCount() != 0;
            ++transactions;
        }
    }
    side.cpu.add(m.cpuShare());
    side.wakeups.add(double(m.switches()) / double(transactions));
}

void plainPiece(ReadSide &side, bench::PlainDrive &plain, double ms)
{
    const Meter m;
    const long transactions0 = plain.transactions;
    std::array<quint16, 16> values{};
    while (m.spanMs() < ms) {
        if (!plain.readParameters(values))
            ++side.failed;
    }
    side.cpu.add(m.cpuShare());
    side.wakeups.add(double(m.switches()) / double(plain.transactions - transactions0));
}

void reads(int rounds, double seconds)
{
    bench::SimProcess programSim, referenceSim;
    bench::PlainDrive plain;
    if (!programSim.start() || !referenceSim.start() || !plain.open(referenceSim.device)) {
        std::fprintf(stderr, "bench_host_port: cannot start the simulated drives\n");
        return;
    }
    ReadSide sides[] = {
        {"PosixSerialPort, hang-up notifier", Kind::PosixHangUp},
        {"PosixSerialPort, idle timer", Kind::PosixTimer},
        {"QtSerialPort", Kind::Qt},
    };
    ReadSide reference{"plain C loop", Kind::None};
    std::printf("vx-drive-sim on %s (the ports) and %s (the plain loop), 38400 baud 8N2, %d rounds of %.0f s\n",
                qPrintable(programSim.device), qPrintable(referenceSim.device), rounds, seconds);
    for (int round = 0; round < rounds; ++round) {
        for (ReadSide &side : sides) {
            readPiece(side, programSim.device, seconds * 1000.0);
            plainPiece(reference, plain, seconds * 1000.0);
        }
    }
    std::printf("\n== Read RAM's sixteen reads over and over, no window ==\n");
    reference.cpu.print();
    reference.wakeups.print();
    for (const ReadSide &side : sides) {
        side.cpu.printAgainst(reference.cpu);
        side.wakeups.printAgainst(reference.wakeups);
    }
    for (const ReadSide &side : sides) {
        std::printf("  %s: %s against %s (medians): ratio %.3f\n", side.name.c_str(), "CPU share",
                    sides[2].name.c_str(), side.cpu.ratioTo(sides[2].cpu));
    }
    for (const ReadSide *side : {&sides[0], &sides[1], &sides[2], &reference}) {
        if (side->failed)
            std::printf("  %s: %ld failed transactions\n", side->name.c_str(), side->failed);
    }
}

struct IdleSide {
    std::string name;
    Kind kind;
    bench::Figure cpu;
    bench::Figure wakeups;
    bench::Figure noticed;
    IdleSide(const std::string &n, Kind k)
        : name(n), kind(k), cpu(n + ", CPU share of a core while idle", "%", 4),
          wakeups(n + ", wake-ups while idle", "/s", 2), noticed(n + ", hang-up to the loss reported", "ms", 2)
    {
    }
};

void idlePiece(IdleSide &side, double seconds)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        side.cpu.fail();
        return;
    }
    ::close(slave);
    std::unique_ptr<SerialPort> port = makePort(side.kind);
    double lostAt = -1;
    if (port) {
        port->setLostHandler([&lostAt] { lostAt = bench::monoMs(); });
        if (!port->open(QString::fromLocal8Bit(name), line())) {
            side.cpu.fail();
            ::close(master);
            return;
        }
    }
    runFor(200); // settled after the open
    const Meter m;
    runFor(seconds * 1000.0);
    side.cpu.add(m.cpuShare());
    side.wakeups.add(double(m.switches()) * 1000.0 / m.spanMs());

    const double closedAt = bench::monoMs();
    ::close(master);
    if (port) {
        while (lostAt < 0 && bench::monoMs() - closedAt < 5000)
            runFor(1);
        if (lostAt >= 0)
            side.noticed.add(lostAt - closedAt);
        else
            side.noticed.fail();
    }
}

void idle(int rounds, double seconds)
{
    IdleSide sides[] = {
        {"no port open", Kind::None},
        {"QtSerialPort", Kind::Qt},
        {"PosixSerialPort, hang-up notifier", Kind::PosixHangUp},
        {"PosixSerialPort, idle timer", Kind::PosixTimer},
    };
    for (int round = 0; round < rounds; ++round) {
        for (IdleSide &side : sides)
            idlePiece(side, seconds);
    }
    std::printf("\n== idle: an open port on a pty whose other end says nothing, %d rounds of %.0f s ==\n", rounds,
                seconds);
    for (const IdleSide &side : sides) {
        side.cpu.print();
        side.wakeups.print();
    }
    std::printf("\n== the other end closes ==\n");
    for (const IdleSide &side : sides) {
        if (side.kind != Kind::None)
            side.noticed.print();
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    double seconds = 6;
    int rounds = bench::kMinRounds;
    QString only;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = std::max(0.5, args[++i].toDouble());
        else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i];
        else
            rounds = std::max(rounds, args[i].toInt());
    }
    if (only.isEmpty() || only == QLatin1String("reads"))
        reads(rounds, seconds);
    if (only.isEmpty() || only == QLatin1String("idle"))
        idle(rounds, seconds);
    return 0;
}
