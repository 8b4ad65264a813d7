#pragma once

#include "MIDIInterface.h"

#include <virtualMIDI.h>

class QTimer;

namespace tessaly {

// A MIDIInterface on the virtual MIDI driver: the port exists under its name from construction
// to destruction, and the driver's thread feeds the input queue, which a 10 ms timer polls.
class WinMIDIInterface : public MIDIInterface
{
    Q_OBJECT

public:
    WinMIDIInterface(const QString &name, const QString &secondName);
    ~WinMIDIInterface() override;

    bool isOpen() const { return m_port != nullptr; }

public slots:
    void sendData(QByteArray *data) override;

private slots:
    void checkInput();

private:
    static void midiDataCallback(VirtualMIDIPort *port, const quint8 *bytes, quint32 length,
                                 quintptr instance);
    void reportDriverError(int code);

    VirtualMIDIPort *m_port = nullptr;
    QTimer *m_pollTimer = nullptr;
};

} // namespace tessaly
