#include "FakePortConsoles.h"

#include "ConsoleModel.h"
#include "ConsoleModelFactory.h"
#include "FakeMIDIInterface.h"

namespace tessaly::test {

kvNetDevice *consoleModelWithFakePorts(quint16 manufacturerId, quint16 deviceId, int index,
                                       kvNet *manager)
{
    kvNetDevice *device = createConsoleModel(manufacturerId, deviceId, index, manager);
    if (auto *model = qobject_cast<ConsoleModel *>(device))
        model->setPortFactory([](const QString &name) { return new FakeMIDIInterface(name); });
    return device;
}

} // namespace tessaly::test
