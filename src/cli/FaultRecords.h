#pragma once

#include <QStringList>
#include <QtGlobal>
#include <array>
#include <optional>

class ModbusLink;

// Err Check's exchanges, without the window: the block read of the ten
// fault records (registers 16 .. 25) and the clear command (register 16 = 0
// for the current record, 1 for all), each with up to 5 attempts and no
// settling wait.
namespace FaultRecords
{
constexpr int Attempts = 5;
constexpr int Count = 10;
using Records = std::array<quint16, Count>;

// Record k is register 16 + k; record 0 is the current one.
std::optional<Records> read(ModbusLink &link);
bool clear(ModbusLink &link, bool all);

// The faults a record's low byte holds, by bit: 0 over-current, 1
// over-voltage, 2 under-voltage, 3 phase error, 4 encoder, 6 tracking error.
// Bits 5 and 7 and the high byte mean nothing.
QStringList decode(quint16 record);
} // namespace FaultRecords
