#pragma once

#include "link/PortDiscovery.h"

#include <QStringList>
#include <algorithm>

// The host's serial devices as a test lists them; change `devices` between
// refreshes to plug and unplug.
class FakePortInfoSource final : public PortInfoSource
{
public:
    QList<PortInfo> ports() const override { return devices; }
    // A path the program was told to use is there while `paths` or `devices` names it.
    bool exists(const QString &device) const override
    {
        if (!device.startsWith(QLatin1Char('/')) || paths.contains(device))
            return true;
        return std::any_of(devices.begin(), devices.end(), [&](const PortInfo &p) { return p.device == device; });
    }

    // A USB adapter with a serial number ("" for none).
    static PortInfo usb(const QString &device, const QString &serial)
    {
        PortInfo p;
        p.device = device;
        p.serialNumber = serial;
        p.usb = true;
        p.vendorId = 0x0403;
        p.productId = 0x6001;
        p.description = QStringLiteral("USB Serial");
        return p;
    }
    static PortInfo builtIn(const QString &device)
    {
        PortInfo p;
        p.device = device;
        return p;
    }

    QList<PortInfo> devices;
    QStringList paths; // ptys and links that exist now
};
