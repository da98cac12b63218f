#pragma once

// What calibrix-cli's exit status tells a script.
namespace ExitCode
{
constexpr int Ok = 0;            // every drive did all that was asked
constexpr int Failed = 1;        // a file that cannot be read or written, values refused before sending
constexpr int Usage = 2;         // the command line cannot be used; nothing was sent
constexpr int Connection = 3;    // a port that cannot be opened, a drive that does not answer or gave up
constexpr int Verification = 4;  // a register read back differs from what was written
constexpr int Partial = 5;       // provision: some drives failed (or drives failed for different reasons)
constexpr int LoginRefused = 6;  // the drive refused the password
constexpr int TuneFailed = 7;    // tune: the tuner stopped for safety, or found no gains within the limit
constexpr int Interrupted = 130; // SIGINT or SIGTERM: the run stopped between two exchanges
} // namespace ExitCode
