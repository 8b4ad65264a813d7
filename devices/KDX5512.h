#pragma once

#include "ConsoleModel.h"

namespace tessaly {

// The KDX5512: two to four banks of eight faders (16, 24 or 32 channels by device id), each
// bank with its own pair of ports.
class KDX5512 : public ConsoleModel
{
    Q_OBJECT

public:
    KDX5512(int index, kvNet *manager);

private slots:
    void controlMIDI18DataRecieved();
    void automationMIDI18DataRecieved();
    void controlMIDI916DataRecieved();
    void automationMIDI916DataRecieved();
    void controlMIDI1724DataRecieved();
    void automationMIDI1724DataRecieved();
    void controlMIDI2532DataRecieved();
    void automationMIDI2532DataRecieved();

private:
    int openBankCount() const override;
    void connectBank(int bank, MIDIInterface *controlSurface, MIDIInterface *automation) override;
};

} // namespace tessaly
