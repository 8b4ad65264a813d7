#pragma once

#include <QHostAddress>
#include <QList>
#include <functional>

namespace tessaly {

// What the transport needs to know of one local network interface to broadcast on it.
struct kvNetInterfaceInfo {
    struct Entry {
        QHostAddress ip;
        QHostAddress broadcast;
    };
    bool up = false;
    bool canBroadcast = false;
    QList<Entry> entries;
};

using kvNetInterfaceLister = std::function<QList<kvNetInterfaceInfo>()>;

// The machine's interfaces as the operating system reports them now.
QList<kvNetInterfaceInfo> kvNetSystemInterfaces();

// Broadcast addresses of every up, broadcast-capable interface's IPv4 entries, in list order.
QList<quint32> kvNetBroadcastAddresses(const QList<kvNetInterfaceInfo> &interfaces);

} // namespace tessaly
