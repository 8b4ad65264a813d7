#include "virtualMIDI.h"

#include "VirtualMIDIServerWatch.h"

#include <QString>

namespace tessaly {

namespace {
thread_local int lastError = virtualMIDIError::none;

bool fail(int code)
{
    lastError = code;
    return false;
}
} // namespace

VirtualMIDIPort *virtualMIDICreatePort(const char16_t *name, VirtualMIDICallback callback,
                                       VirtualMIDIServerCallback serverCallback, quintptr instance)
{
    if (!name || !callback) {
        fail(virtualMIDIError::invalidPortName);
        return nullptr;
    }
    const std::string portName = QString::fromUtf16(name).toStdString();
    int error = virtualMIDIError::none;
    VirtualMIDIPort *port = VirtualMIDIServerWatch::instance().createPort(
        portName, callback, serverCallback, instance, &error);
    lastError = error;
    return port;
}

bool virtualMIDIPortIsOnServer(const VirtualMIDIPort *port)
{
    return port && port->onServer.load();
}

bool virtualMIDISendData(VirtualMIDIPort *port, const quint8 *bytes, quint32 length)
{
    if (!port)
        return fail(virtualMIDIError::invalidHandle);
    int error = virtualMIDIError::none;
    return port->send(bytes, length, &error) || fail(error);
}

bool virtualMIDIClosePort(VirtualMIDIPort *port)
{
    if (!port || !VirtualMIDIServerWatch::instance().closePort(port))
        return fail(virtualMIDIError::invalidHandle);
    return true;
}

void virtualMIDISetSeparateCaptureClient(bool separate)
{
    VirtualMIDIServerWatch::instance().setSeparateCaptureClient(separate);
}

int virtualMIDIGetLastError()
{
    return lastError;
}

const char *virtualMIDIErrorText(int code)
{
    switch (code) {
    case virtualMIDIError::none:
        return "No error";
    case virtualMIDIError::serverNotRunning:
        return "JACK server not running";
    case virtualMIDIError::clientNameTaken:
        return "Another JACK client is already named \"KvNet Driver\"";
    case virtualMIDIError::duplicatePortName:
        return "A virtual MIDI port with this name already exists";
    case virtualMIDIError::portRegistrationFailed:
        return "JACK refused to register the port";
    case virtualMIDIError::tooManyPorts:
        return "Too many virtual MIDI ports";
    case virtualMIDIError::invalidPortName:
        return "Invalid port name";
    case virtualMIDIError::invalidHandle:
        return "The port is not open";
    case virtualMIDIError::bufferFull:
        return "MIDI output buffer full";
    case virtualMIDIError::messageTooLarge:
        return "MIDI message too large for the port";
    case virtualMIDIError::invalidMIDIData:
        return "Incomplete or invalid MIDI data";
    case virtualMIDIError::serverShutDown:
        return "JACK server has shut down";
    case virtualMIDIError::clientFailed:
        return "The JACK client could not be opened";
    }
    return "Unknown error";
}

} // namespace tessaly
