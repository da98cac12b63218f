#pragma once

#include <QStringList>
#include <QtGlobal>
#include <array>

// The faults a fault record (registers 16 .. 25) holds, one bit of its low
// byte per kind: 0 over-current, 1 over-voltage, 2 under-voltage, 3 phase
// error, 4 encoder, 6 tracking error. Bits 5 and 7 and the high byte mean
// nothing. Err Check and calibrix-cli's `faults` decode records with this one
// table, so that both name every kind the drive reports.
namespace FaultKinds
{
struct Kind {
    int bit;
    const char *name;  // in prose, as calibrix-cli prints it: "over-current"
    const char *label; // one word, as Err Check lists it: "OverCurrent"
};

inline constexpr std::array<Kind, 6> All{{
    {0, "over-current", "OverCurrent"},
    {1, "over-voltage", "OverVoltage"},
    {2, "under-voltage", "UnderVoltage"},
    {3, "phase error", "PhaseErr"},
    {4, "encoder", "Encoder"},
    {6, "tracking error", "TrackingError"},
}};

inline constexpr bool has(quint16 record, const Kind &kind)
{
    return (record & (1u << kind.bit)) != 0;
}

// The faults of `record` in bit order, by name ("over-current", ...).
inline QStringList names(quint16 record)
{
    QStringList out;
    for (const Kind &k : All)
        if (has(record, k))
            out << QString::fromLatin1(k.name);
    return out;
}

// The faults of `record` in bit order, by label ("OverCurrent", ...).
inline QStringList labels(quint16 record)
{
    QStringList out;
    for (const Kind &k : All)
        if (has(record, k))
            out << QString::fromLatin1(k.label);
    return out;
}
} // namespace FaultKinds
