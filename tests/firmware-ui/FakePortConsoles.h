#pragma once

#include <QtGlobal>

namespace tessaly {
class kvNet;
class kvNetDevice;
} // namespace tessaly

namespace tessaly::test {

// The program's console-model factory with fake MIDI ports, for tests whose subject is not
// the ports: no JACK server is needed.
kvNetDevice *consoleModelWithFakePorts(quint16 manufacturerId, quint16 deviceId, int index,
                                       kvNet *manager);

} // namespace tessaly::test
