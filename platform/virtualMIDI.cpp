#include "virtualMIDI.h"

#include "VirtualMIDIJackClient.h"

#include <QString>

#include <mutex>

namespace tessaly {

namespace {
// The client is shared by every port, as the driver library's state is; the lock orders
// opening and closing ports and the client. Sending touches only its own port.
std::mutex clientLock;
VirtualMIDIJackClient *sharedClient = nullptr;
thread_local int lastError = virtualMIDIError::none;

bool fail(int code)
{
    lastError = code;
    return false;
}

void closeClientIfUnused()
{
    if (sharedClient && !sharedClient->hasPorts()) {
        delete sharedClient;
        sharedClient = nullptr;
    }
}
} // namespace

VirtualMIDIPort *virtualMIDICreatePort(const char16_t *name, VirtualMIDICallback callback,
                                       quintptr instance)
{
    if (!name || !callback) {
        fail(virtualMIDIError::invalidPortName);
        return nullptr;
    }
    const std::string portName = QString::fromUtf16(name).toStdString();
    std::lock_guard<std::mutex> lock(clientLock);
    int error = virtualMIDIError::none;
    if (!sharedClient)
        sharedClient = VirtualMIDIJackClient::open(&error);
    VirtualMIDIPort *port =
        sharedClient ? sharedClient->createPort(portName, callback, instance, &error) : nullptr;
    if (!port) {
        fail(error);
        closeClientIfUnused();
    }
    return port;
}

bool virtualMIDISendData(VirtualMIDIPort *port, const quint8 *bytes, quint32 length)
{
    if (!port)
        return fail(virtualMIDIError::invalidHandle);
    int error = virtualMIDIError::none;
    return port->client->send(port, bytes, length, &error) || fail(error);
}

bool virtualMIDIClosePort(VirtualMIDIPort *port)
{
    if (!port)
        return fail(virtualMIDIError::invalidHandle);
    std::lock_guard<std::mutex> lock(clientLock);
    if (!sharedClient || port->client != sharedClient)
        return fail(virtualMIDIError::invalidHandle);
    sharedClient->closePort(port);
    closeClientIfUnused();
    return true;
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
