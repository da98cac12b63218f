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

// The faults a record holds, by name (FaultKinds: the table Err Check shares).
QStringList decode(quint16 record);
} // namespace FaultRecords
