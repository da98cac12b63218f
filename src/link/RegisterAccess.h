#pragma once

class ModbusLink;
class Prompter;
class StatusText;

#include <QtGlobal>

// A complete register read or write, retried up to four times, with the
// communication status in the status bar's second panel.
class RegisterAccess
{
public:
    RegisterAccess(ModbusLink &link, StatusText &status, Prompter &prompter);

    static constexpr int Attempts = 4;

    // On success ErrCount is 0 and the link's RegValues hold the values; after
    // four failures a message is shown and LinkIdle is set. Started from
    // inside another sequence's wait, both are refused at once with ErrCount
    // non-zero (and WriteFail set for a write), silently.
    void ReadRegs(quint8 address, float reg, float count);
    // On success ErrCount is 0 and WriteFail false; after four failures
    // WriteFail is true and nothing is shown: the caller tells the user.
    void WriteReg(quint8 address, float reg, float value);

    float ToQ10(float x) { return ToQ10Result = x * 1024.0f; }
    float FromQ10(float x) { return FromQ10Result = x / 1024.0f; }

    // True while no exchange sequence of the tuning window runs.
    bool LinkIdle = false;
    bool WriteFail = false;
    float ToQ10Result = 0;
    float FromQ10Result = 0;

    ModbusLink &link() { return link_; }

private:
    bool attempt(quint8 address, quint8 function, float reg, float data);
    bool refused(quint8 address, quint8 function, float reg, float data);

    ModbusLink &link_;
    StatusText &status_;
    Prompter &prompter_;
};
