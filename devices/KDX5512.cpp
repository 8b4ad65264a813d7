#include "KDX5512.h"

#include "MIDIInterface.h"

namespace tessaly {

namespace {
constexpr quint16 channels24 = 4;
constexpr quint16 channels32 = 5;

QList<ConsoleModel::BankPorts> bankPorts()
{
    QList<ConsoleModel::BankPorts> banks;
    for (const char *faders : {"1-8", "9-16", "17-24", "25-32"})
        banks.append({QStringLiteral("KDX5512 Control Surface %1").arg(QLatin1String(faders)),
                      QStringLiteral("KDX5512 Automation %1").arg(QLatin1String(faders))});
    return banks;
}
} // namespace

KDX5512::KDX5512(int index, kvNet *manager) : ConsoleModel(index, manager, bankPorts(), tr("KDX5512")) {}

int KDX5512::openBankCount() const
{
    switch (deviceId()) {
    case channels32:
        return 4;
    case channels24:
        return 3;
    default:
        return 2;
    }
}

void KDX5512::connectBank(int bank, MIDIInterface *controlSurface, MIDIInterface *automation)
{
    using Slot = void (KDX5512::*)();
    static const Slot controlSlots[] = {
        &KDX5512::controlMIDI18DataRecieved, &KDX5512::controlMIDI916DataRecieved,
        &KDX5512::controlMIDI1724DataRecieved, &KDX5512::controlMIDI2532DataRecieved};
    static const Slot automationSlots[] = {
        &KDX5512::automationMIDI18DataRecieved, &KDX5512::automationMIDI916DataRecieved,
        &KDX5512::automationMIDI1724DataRecieved, &KDX5512::automationMIDI2532DataRecieved};
    connect(controlSurface, &MIDIInterface::dataInBuffer, this, controlSlots[bank]);
    connect(automation, &MIDIInterface::dataInBuffer, this, automationSlots[bank]);
}

void KDX5512::controlMIDI18DataRecieved()
{
    forwardToConsole(0, kvNetMidi::controlSurfaceStream);
}

void KDX5512::automationMIDI18DataRecieved()
{
    forwardToConsole(0, kvNetMidi::automationStream);
}

void KDX5512::controlMIDI916DataRecieved()
{
    forwardToConsole(1, kvNetMidi::controlSurfaceStream);
}

void KDX5512::automationMIDI916DataRecieved()
{
    forwardToConsole(1, kvNetMidi::automationStream);
}

void KDX5512::controlMIDI1724DataRecieved()
{
    forwardToConsole(2, kvNetMidi::controlSurfaceStream);
}

void KDX5512::automationMIDI1724DataRecieved()
{
    forwardToConsole(2, kvNetMidi::automationStream);
}

void KDX5512::controlMIDI2532DataRecieved()
{
    forwardToConsole(3, kvNetMidi::controlSurfaceStream);
}

void KDX5512::automationMIDI2532DataRecieved()
{
    forwardToConsole(3, kvNetMidi::automationStream);
}

} // namespace tessaly
