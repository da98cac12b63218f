// Read RAM (the sixteen one-register reads) against vx-drive-sim over a pty at
// 38400 baud 8N2, three ways in each round: the link's prescribed profile,
// its fast profile, and a libmodbus master reading the same registers in the
// same order on the same pty. Prints min / median / p99 of each, the fast
// profile's ratio to libmodbus (target <= 1.1) and the prescribed profile's
// ratio to its floor of 368 ms. Failed reads are counted, never timed.
// "bench_fast_link [rounds]" (default 20, at least 5).

#include "link/Clock.h"
#include "link/HostSerialPort.h"
#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"
#include "params/ParamTable.h"
#include "params/ParameterTransfer.h"
#include "shell/LinkReporter.h"
#include "shell/Prompter.h"

#include "common/BenchStats.h"
#include "common/CountingPrompter.h"

#include <QCoreApplication>
#include <QProcess>

#include <modbus.h>

#include <cstdio>
#include <memory>

namespace
{
// 16 x (8 bytes each followed by 1 ms, ReplyWait 7 ms, ShortWait 1 ms, settle 7 ms).
constexpr double kPrescribedFloorMs = 16 * (8 * 1 + 7 + 1 + 7);

// The program's link on its own port, in one profile.
struct LinkSide {
    SteadyClock clock;
    HostSerialPort port;
    CountingPrompter prompter;
    MemoryStatus status;
    ModbusLink link{port, clock};
    LinkReporter reporter{link, prompter};
    RegisterAccess access{link, status};
    ParameterTransfer transfer{link, access};
};

void readWithLink(LinkSide &side, const QString &device, LinkProfile profile, bench::Figure &figure)
{
    if (!side.port.open(device, *LineSettings::parse(QStringLiteral("38400,n,8,2")))) {
        figure.fail();
        return;
    }
    side.link.setBaudK(38);
    side.link.setProfile(profile);
    const ParamTable table;
    const double t0 = bench::monoMs();
    const ParameterTransfer::ReadResult r = side.transfer.readRam(table);
    const double took = bench::monoMs() - t0;
    side.port.close();
    if (r.status == ParameterTransfer::Status::Done)
        figure.add(took);
    else
        figure.fail();
}

void readWithLibmodbus(const QString &device, bench::Figure &figure)
{
    const QByteArray path = device.toLocal8Bit();
    modbus_t *ctx = modbus_new_rtu(path.constData(), 38400, 'N', 8, 2);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        if (ctx)
            modbus_free(ctx);
        figure.fail();
        return;
    }
    const ParamTable table;
    bool ok = true;
    const double t0 = bench::monoMs();
    for (const ParamEntry &e : table) {
        uint16_t word = 0;
        ok = ok && modbus_read_registers(ctx, e.Register, 1, &word) == 1;
    }
    const double took = bench::monoMs() - t0;
    modbus_close(ctx);
    modbus_free(ctx);
    if (ok)
        figure.add(took);
    else
        figure.fail();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? bench::roundsArg(argc, argv) : 20;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(VX_DRIVE_SIM), {});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "bench_fast_link: cannot start %s\n", VX_DRIVE_SIM);
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
    std::printf("Read RAM against vx-drive-sim on %s, 38400 baud 8N2, %d rounds\n", qPrintable(device), rounds);

    auto side = std::make_unique<LinkSide>();
    bench::Figure prescribed("Read RAM, prescribed profile", "ms", 1);
    bench::Figure fast("Read RAM, fast profile", "ms", 2);
    bench::Figure master("libmodbus master, the same 16 reads", "ms", 2);
    for (int round = 0; round < rounds; ++round) {
        readWithLibmodbus(device, master);
        readWithLink(*side, device, LinkProfile::Fast, fast);
        readWithLink(*side, device, LinkProfile::Prescribed, prescribed);
    }
    master.print();
    fast.printAgainst(master, 1.1);
    prescribed.printAgainst(master);
    std::printf("  against the prescribed floor (%.0f ms): ratio %.3f\n", kPrescribedFloorMs,
                prescribed.samples().median() / kPrescribedFloorMs);
    std::printf("link messages shown: %d\n", side->prompter.shown);
    sim.terminate();
    sim.waitForFinished(3000);
    return fast.failures() + prescribed.failures() + master.failures() > 0 ? 1 : 0;
}
