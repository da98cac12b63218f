#pragma once

#include "cli/CliOptions.h"

#include <QString>
#include <QtGlobal>
#include <optional>

class ModbusLink;

// The Log In window's reads and password check, without the window: each
// register read directly with up to 12 attempts (no settling wait), in Log
// In's order, and the first one that fails ends the reads.
namespace DriveLogin
{
constexpr int Attempts = 12;

struct Reads {
    bool ok = false; // every register asked for was read
    quint16 failedRegister = 0;
    std::optional<quint16> firmware; // register 252: version x 10
    std::optional<quint16> model;    // register 253: model code
    // Registers 192 and 251: compared with what is typed, never shown.
    std::optional<quint16> userPassword;
    std::optional<quint16> adminPassword;
};

// Log In's load: 192, 252, 251, 253.
Reads readForLogin(ModbusLink &link);
// Only what Log In shows before it asks for a password: 252, then 253.
Reads readIdentity(ModbusLink &link);

// Log In's OK: the typed text read by the lenient number rule ("0042" is
// 42, an empty text is 0) against the account's password register. A
// password that was not read matches nothing.
bool accepts(const Reads &reads, Account account, const QString &typed);
} // namespace DriveLogin
