#pragma once

#include "link/SettingRanges.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

// How a register value becomes the number shown, and back.
enum class ParamScale {
    Plain,     // the register value as an unsigned 16-bit number
    Q10Amps,   // register / 1024, rounded to two decimals, halves to even
    MicroToMs, // register / 1000 (microseconds shown as milliseconds)
};

// One row of the parameter set.
struct ParamEntry {
    QString Name;      // the built-in label, or the name a loaded file gave it
    float Value = 0;   // display units; meaningful once read or loaded
    QString RangeText; // shown only, never checked (range() is what is enforced)
    float DefaultValue = 0;
    quint16 Register = 0;
    ParamScale Scale = ParamScale::Plain;

    // Register value r (0..65535) to the number shown.
    float fromRegister(quint16 r) const;
    // The number shown to what goes to the drive, before the wire's rounding:
    // the single-precision product, as the link takes it.
    float toRegister(float value) const;
    // The 16-bit word that `value` becomes on the wire, or nothing when it does
    // not fit (negative, too large, not a number): such a value is never sent.
    std::optional<quint16> wireWord(float value) const;
    // The setting range every window checks this parameter against, in the
    // units `Value` has.
    const SettingRanges::Range &range() const;
    // Whether the "Setting Range" text names the enforced range: its first
    // two numbers are the range's ends ("0--1608", "0 OR 1", "0~6.4ms").
    // False for an empty text, and for "0.1--8.3" where any current above 0
    // is taken.
    bool rangeTextAgrees() const;
    // The note that goes with the range text wherever it is shown: the
    // enforced range and where it comes from, and, where the text differs,
    // what the text says. "Enforced: 1 to 10000 ms (SystemConfig's setting);
    // the table's text says 10--3000 Unit：ms".
    QString rangeNote() const;
    // The value the drive holds once `value` is written and read back: a
    // plain register takes whole numbers, the peak current two decimals.
    // Nothing when `value` does not fit the register.
    std::optional<float> asHeld(float value) const;
};

// The sixteen parameters in the order they are read, written, saved and loaded.
class ParamTable
{
public:
    static constexpr int Size = 16;

    ParamTable(); // the built-in names, ranges, defaults and registers

    ParamEntry &operator[](int i) { return rows_[size_t(i)]; }
    const ParamEntry &operator[](int i) const { return rows_[size_t(i)]; }
    auto begin() { return rows_.begin(); }
    auto end() { return rows_.end(); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

private:
    std::array<ParamEntry, Size> rows_;
};
