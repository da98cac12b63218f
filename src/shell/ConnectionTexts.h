#pragma once

#include "link/PortDiscovery.h"

#include <QString>
#include <optional>

// What the program says about the connection beyond its fixed messages:
// the devices behind the port list's entries, why an open came to nothing,
// the open port and drive in the status bar, a device that went away.
namespace ConnectionTexts
{
// One line beside the entry in the port list's drop-down:
// "/dev/ttyUSB0 · FT232R USB UART", "/dev/ttyUSB1 · unplugged", "no device".
QString entrySummary(const PortDirectory::Entry &entry);
// Com Config's device panel for the chosen entry, one fact a line.
QString details(int com, const PortDirectory::Entry &entry);
// An entry without a device of its own while the host's devices are still
// being looked at: the drop-down's line, and the device panel.
QString lookingSummary();
QString looking(int com);
// Added to the device panel when a device that went away is back.
QString backAgain();

// The second line of Com Config's failure box.
QString noDevice(int com);
QString noAnswer(const QString &device, int baud);
QString lostWhileProbing(const QString &device);
// Below noAnswer when the probe went out in the fast link profile.
QString noAnswerFast();

// Status bar panel 3: "COM2: /dev/ttyUSB0 (FT232R USB UART)".
QString portPanel(int com, const PortInfo &device);
// Status bar panel 4: "VX140 V1.2 · Administrator"; an unknown model code
// shows as "model 90", what was not read is left out.
QString drivePanel(std::optional<quint16> model, std::optional<quint16> firmware, const QString &role);

// The message when the open port's device goes away, and its title.
QString lost(int com, const QString &device);
QString lostTitle();
} // namespace ConnectionTexts
