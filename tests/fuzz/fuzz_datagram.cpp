// Received datagrams through the transport's walk and the manager's dispatch, with three
// consoles listed. The first input byte picks the sender: one of the listed consoles or a
// stranger; the rest is the datagram.
#include "FuzzSupport.h"
#include "kvNet.h"
#include "kvNetDevice.h"
#include "kvNetEthernetInterface.h"

#include <QCoreApplication>

using namespace tessaly;

namespace {
constexpr quint32 firstConsole = 0xC0A80064; // 192.168.0.100

QByteArray identifyReply(quint8 deviceId, const char *serial)
{
    QByteArray bytes = QByteArray::fromHex("8000158080000000");
    bytes.append(char(deviceId)).append(char(1));
    bytes.append(QByteArray(serial).leftJustified(11, '\0'));
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    kvNet manager(fuzzDeviceFactory);
    for (quint8 i = 0; i < 3; ++i) {
        QByteArray announce = identifyReply(i + 1, "FUZZ00000");
        kvNetLengthToHost(kvNetMessage(announce));
        manager.handleIncomingMessage(kvNetMessage(announce), firstConsole + i);
    }
    const quint32 sender = firstConsole + data[0] % 4;
    const QByteArray datagram(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QList<QByteArray> messages = kvNetEthernetInterface::splitDatagram(datagram);
    for (QByteArray &message : messages)
        manager.handleIncomingMessage(kvNetMessage(message), sender);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
