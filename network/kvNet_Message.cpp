#include "kvNet_Message.h"

#include <QtEndian>

namespace tessaly {

QByteArray kvNetBuildMessage(quint8 messageClass, quint8 command, int length)
{
    Q_ASSERT(length >= kvNetHeaderSize);
    QByteArray bytes(length, '\0');
    kvNet_Message *message = kvNetMessage(bytes);
    message->start = kvNetStartByte;
    message->length = quint16(length);
    message->messageClass = messageClass;
    message->command = command;
    return bytes;
}

int kvNetByteAt(const kvNet_Message *message, int offset)
{
    if (offset < 0 || offset >= message->length)
        return -1;
    return kvNetBytes(message)[offset];
}

void kvNetLengthToWire(kvNet_Message *message)
{
    message->length = qToBigEndian<quint16>(message->length);
}

void kvNetLengthToHost(kvNet_Message *message)
{
    message->length = qFromBigEndian<quint16>(message->length);
}

} // namespace tessaly
