#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tessaly {

// One message taken from a received datagram, its length already in host order.
struct kvNet_ReceivedMessage {
    quint32 senderAddress = 0;
    quint16 length = 0;
    QByteArray message;
};

} // namespace tessaly
