#pragma once

#include <QtGlobal>

// Virtual MIDI ports that other MIDI programs see by name, on JACK: one client "KvNet Driver",
// and for each port N the JACK MIDI ports "N (capture)" (what we send, for the DAW to read) and
// "N (playback)" (what the DAW writes, delivered to the port's callback).
//
// The calls mirror a small driver library: create, send, close, and a data callback that runs
// on a thread of the library's own. Failures return null or false and leave a code that
// virtualMIDIGetLastError() gives back on the calling thread and virtualMIDIErrorText() names.
//
// A port outlives the server: while none runs (not yet, or no longer) the port waits, and the
// library looks for a server every 2 s on a thread of its own and puts every port on it, under
// the same names, as soon as one is there.

namespace tessaly {

struct VirtualMIDIPort;

// Called on the library's thread once per MIDI message that a program wrote to the port. The
// bytes are valid only during the call.
using VirtualMIDICallback
    = void (*)(VirtualMIDIPort *port, const quint8 *bytes, quint32 length, quintptr instance);

// Called on a thread of the library's whenever a server starts or stops carrying the port.
using VirtualMIDIServerCallback = void (*)(VirtualMIDIPort *port, bool onServer, quintptr instance);

// Opens the port under `name` (NUL-terminated UTF-16). Gives null on failure. A port that
// has to wait for a server is given too; virtualMIDIGetLastError() then says why it waits.
VirtualMIDIPort *virtualMIDICreatePort(const char16_t *name, VirtualMIDICallback callback,
                                       VirtualMIDIServerCallback serverCallback, quintptr instance);

// Whether a server carries the port now.
bool virtualMIDIPortIsOnServer(const VirtualMIDIPort *port);

// Writes a stream of MIDI bytes to the port's readers. The stream may split a message across
// calls and use running status; the readers get complete messages. False when any of the
// bytes cannot be delivered. While the port waits for a server it has no readers, and what is
// written goes nowhere.
bool virtualMIDISendData(VirtualMIDIPort *port, const quint8 *bytes, quint32 length);

// Removes the port. No callback of either kind runs for it after this returns.
bool virtualMIDIClosePort(VirtualMIDIPort *port);

// Whether the ports the readers read ("N (capture)") belong to a JACK client of their own,
// "KvNet Driver Capture", which JACK can then run before a DAW that also writes to the ports:
// what comes back from a console reaches the DAW a cycle sooner. Takes effect when the library
// next opens its client (no port open, or the server back).
void virtualMIDISetSeparateCaptureClient(bool separate);

int virtualMIDIGetLastError();
const char *virtualMIDIErrorText(int code);

namespace virtualMIDIError {
constexpr int none = 0;
constexpr int serverNotRunning = 1;
constexpr int clientNameTaken = 2;
constexpr int duplicatePortName = 3;
constexpr int portRegistrationFailed = 4;
constexpr int tooManyPorts = 5;
constexpr int invalidPortName = 6;
constexpr int invalidHandle = 7;
constexpr int bufferFull = 8;
constexpr int messageTooLarge = 9;
constexpr int invalidMIDIData = 10;
constexpr int serverShutDown = 11;
constexpr int clientFailed = 12;
} // namespace virtualMIDIError

} // namespace tessaly
