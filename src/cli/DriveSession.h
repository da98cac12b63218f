#pragma once

#include "cli/CliOptions.h"
#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/PortRouter.h"
#include "link/HostSerialPort.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"

#include <QStringList>
#include <memory>

class SimDrive;
class SimPort;

// Everything one drive needs, made in the thread that talks to it: its own
// clock, port, link and register access, as the window program has one of
// each. Devices named "sim:..." reach a simulated drive of the session's own.
class DriveSession
{
public:
    DriveSession(const Target &target, const QStringList &simArgs, LinkProfile profile = LinkProfile::Prescribed);
    ~DriveSession();
    DriveSession(const DriveSession &) = delete;
    DriveSession &operator=(const DriveSession &) = delete;

    // Opens the device at 38400 baud 8N2 and probes it as Com Config does:
    // a read of register 0, looked at once; only a missing or incomplete
    // reply fails it. A provisioning line is noisy: one lost reply is no
    // missing drive, so the probe is tried up to ProbeAttempts times. False
    // with the reason in `error` (for a device that does not open, Com
    // Config's explanation and fix).
    static constexpr int ProbeAttempts = 3;
    bool open(QString *error);

    const Target &target() const { return target_; }
    ModbusLink &link() { return link_; }
    RegisterAccess &access() { return access_; }
    // The faults the link raised (a reply that failed a check), each as the
    // window program's box would tell it, title first: a program without a
    // display reports them with its results.
    QStringList messages() const { return messages_; }

private:
    Target target_;
    SteadyClock clock_;
    HostSerialPort serial_;
    std::unique_ptr<SimDrive> simDrive_;
    std::unique_ptr<SimPort> simPort_;
    PortRouter port_{serial_};
    MemoryStatus status_;
    ModbusLink link_{port_, clock_};
    RegisterAccess access_{link_, status_};
    QStringList messages_;
};
