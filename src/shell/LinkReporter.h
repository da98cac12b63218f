#pragma once

#include "link/Exchange.h"

#include <QObject>

class ModbusLink;
class Prompter;
class RegisterAccess;

// Tells the user what the link reports, in the program's message boxes. The
// link and the register access speak protocol only; this is the one place
// that turns their outcomes into messages, and every window reports through
// the one the program context holds:
//   - a fault a transaction finds (address/function or CRC of a reply, a
//     request with another function) is shown the moment the link raises it,
//     titled "通讯故障！", before the transaction goes on;
//   - a retried read that failed all its attempts ends in "Please check
//     connection and restart！" titled "Com Error！".
class LinkReporter : public QObject
{
    Q_OBJECT
public:
    LinkReporter(ModbusLink &link, Prompter &prompter, QObject *parent = nullptr);

    // RegisterAccess::ReadRegs, and its failure message once the last attempt
    // failed, the link held and the read's outcome kept until the box is
    // answered. A refused read shows nothing.
    Exchange::Result ReadRegs(RegisterAccess &access, quint8 address, quint16 reg, quint16 count);

private:
    void showFault(LinkFault fault);

    ModbusLink &link_;
    Prompter &prompter_;
};
