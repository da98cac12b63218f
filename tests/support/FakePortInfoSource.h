#pragma once

#include "link/PortDiscovery.h"

// The host's serial devices as a test lists them; change `devices` between
// refreshes to plug and unplug.
class FakePortInfoSource final : public PortInfoSource
{
public:
    QList<PortInfo> ports() const override { return devices; }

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
};
