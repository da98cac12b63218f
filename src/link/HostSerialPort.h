#pragma once

#include <QtGlobal>

// The port the programs open the host's serial devices with. On a POSIX
// system it is PosixSerialPort, which reads the device only when the link
// looks; QtSerialPort, which takes each byte as it arrives, is the port
// elsewhere.
#ifdef Q_OS_UNIX
#include "link/PosixSerialPort.h"
using HostSerialPort = PosixSerialPort;
#else
#include "link/QtSerialPort.h"
using HostSerialPort = QtSerialPort;
#endif
