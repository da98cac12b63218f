#pragma once

#include "link/Exchange.h"

#include <QtGlobal>

class ModbusLink;
class Prompter;
class StatusText;

// A complete register read or write, tried up to four times, with the
// communication status in the status bar's second panel: a thin layer over
// Exchange::run that adds the status texts, the failure message of a read,
// and the LinkIdle and WriteFail flags.
class RegisterAccess
{
public:
    RegisterAccess(ModbusLink &link, StatusText &status, Prompter &prompter);

    static constexpr int Attempts = 4;

    // On success ErrCount is 0, the result's words hold the values (the
    // link's RegValues hold them signed); after four failures a message is
    // shown and LinkIdle is set. Started from inside another sequence's
    // wait, both are refused at once with ErrCount non-zero (and WriteFail
    // set for a write), silently.
    Exchange::Result ReadRegs(quint8 address, quint16 reg, float count);
    // On success ErrCount is 0 and WriteFail false; after four failures
    // WriteFail is true and nothing is shown: the caller tells the user.
    Exchange::Result WriteReg(quint8 address, quint16 reg, float value);

    float ToQ10(float x) { return ToQ10Result = x * 1024.0f; }
    float FromQ10(float x) { return FromQ10Result = x / 1024.0f; }

    // True while no exchange sequence of the tuning window runs.
    bool LinkIdle = false;
    bool WriteFail = false;
    float ToQ10Result = 0;
    float FromQ10Result = 0;

    ModbusLink &link() { return link_; }

private:
    // Every attempt: the busy text, request, ReplyWait, reply; a good one
    // settles for another ReplyWait. The link is held for all of it and for
    // what the caller adds before `done` returns.
    template <typename Done> Exchange::Result attempt(Exchange::Request request, Done done);

    ModbusLink &link_;
    StatusText &status_;
    Prompter &prompter_;
};
