/*
 * Builds the private set of objects one drive needs and decides whether its device name leads to
 * the serial port or to a simulated drive. The constructor only wires things together; open() then
 * opens the port and probes the drive, and has to succeed before the link is of use. Link faults
 * are gathered as text from construction on, so those raised during the probe are kept too.
 */
#include "cli/DriveSession.h"

#include "link/Exchange.h"
#include "link/LinkFault.h"
#include "link/OpenFailure.h"
#include "link/Registers.h"
#include "sim/SimDrive.h"
#include "sim/SimOptions.h"
#include "sim/SimPort.h"

#include <QCommandLineParser>

#include <algorithm>

namespace
{
const QString kLineSettings = QStringLiteral("38400,n,8,2");
} // namespace

DriveSession::DriveSession(const Target &target, const QStringList &simArgs, LinkProfile profile) : target_(target)
{
    link_.setProfile(profile);
    // A direct connection runs the lambda inside the emit, so the list is filled without an event
    // loop having to deliver the signal.
    QObject::connect(
        &link_, &ModbusLink::faultRaised, &link_,
        [this](LinkFault fault) {
            messages_ << QStringLiteral("%1 %2").arg(Texts::LinkFaultTitle, Texts::linkFault(fault));
        },
        Qt::DirectConnection);
    if (!target_.simulated())
        return;
    simDrive_ = std::make_unique<SimDrive>();
    QCommandLineParser parser;
    addSimOptions(parser);
    // Checked when the command line was read: they apply here as they did there.
    if (parser.parse(QStringList{QStringLiteral("sim")} + simArgs))
        applySimOptions(parser, *simDrive_, nullptr);
    simPort_ = std::make_unique<SimPort>(*simDrive_, clock_);
    port_.addBackend(QStringLiteral("sim:"), *simPort_);
}

DriveSession::~DriveSession()
{
    // A failed probe in open() has already closed the port, hence the test.
    if (port_.isOpen())
        port_.close();
}

bool DriveSession::open(QString *error)
{
    const LineSettings settings = *LineSettings::parse(kLineSettings);
    // Integer division: 38400 / 1000 gives the link 38.
    link_.setBaudK(qint16(settings.baud / 1000));
    if (!port_.open(target_.device, settings)) {
        // Com Config's words for it, with the fix (the group to join, the program that holds it).
        const OpenError why = port_.lastOpenError();
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(target_.device, why.kind == OpenError::Kind::None
                                              ? port_.errorText()
                                              : OpenFailure::explain(target_.device, why, port_.errorText()));
        return false;
    }
    Exchange::Policy probe;
    probe.wait = Exchange::Wait::None;
    Exchange::Result answer;
    double lateWaitMs = 0; // the latest any attempt's waits woke
    for (int attempt = 0; attempt < ProbeAttempts; ++attempt) {
        answer = Exchange::run(link_, Exchange::Request::read(Reg::Kp), probe);
        // Each attempt overwrites the answer, so the worst lateness is kept apart; one late
        // attempt out of three is enough to choose the overload message below.
        lateWaitMs = std::max(lateWaitMs, answer.lateWaitMs);
        // An error count up to 10 still counts as a drive that answered and ends the probe; above
        // 10 the next attempt is made.
        if (answer.errCount <= 10)
            break;
    }
    // Reached with a count above 10 only when all the attempts failed, since a good one leaves the
    // loop.
    if (answer.errCount > 10) {
        port_.close();
        // Waits that woke far too late: the machine, not the drive, kept the
        // reply from being seen in time.
        if (lateWaitMs > 0)
            *error = QStringLiteral("the machine is overloaded (waits ran %1 ms late); no reply on %2 was seen in "
                                    "time, and the drive may well be there: try again with fewer drives at once")
                         .arg(qRound(lateWaitMs))
                         .arg(target_.device);
        else
            *error =
                link_.fastProfile()
                    ? QStringLiteral("no drive answers on %1 in the fast link profile; try again without --fast-link")
                          .arg(target_.device)
                    : QStringLiteral("no drive answers on %1").arg(target_.device);
        return false;
    }
    return true;
}
