#pragma once

#include "link/Exchange.h"

#include <QtGlobal>

class ModbusLink;
class StatusText;

// A complete register read or write, tried up to four times, with the
// communication status in the status bar's second panel: a thin layer over
// Exchange::run that adds the status texts and keeps the two shared flags
// LinkIdle and WriteFail. It shows nothing: the outcome is the result it
// returns, and the program's LinkReporter tells the user of a failed read.
class RegisterAccess
{
public:
    RegisterAccess(ModbusLink &link, StatusText &status);

    static constexpr int Attempts = 4;

    // Reads `count` registers from `reg`. On success the result's words hold
    // the values (the link's RegValues hold them signed). After four
    // failures the result is Failed and LinkIdle is set. Started from inside
    // another sequence's wait it is Refused at once, with no retries and
    // no status text.
    Exchange::Result ReadRegs(quint8 address, quint16 reg, quint16 count);
    // Writes `value` to `reg`. WriteFail tells afterwards whether it failed
    // (all four attempts, or refused at once); a failed write is not shown:
    // the caller tells the user.
    Exchange::Result WriteReg(quint8 address, quint16 reg, quint16 value);

    float ToQ10(float x) { return ToQ10Result = x * 1024.0f; }
    float FromQ10(float x) { return FromQ10Result = x / 1024.0f; }

    // True while no exchange sequence of the tuning window runs: cleared and
    // set by the windows' sequences, set by a read's final failure.
    bool LinkIdle() const { return linkIdle_; }
    void setLinkIdle(bool idle) { linkIdle_ = idle; }
    // Whether the last WriteReg failed.
    bool WriteFail() const { return writeFail_; }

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
    bool linkIdle_ = false;
    bool writeFail_ = false;
};
