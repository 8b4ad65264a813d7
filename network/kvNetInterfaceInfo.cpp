#include "kvNetInterfaceInfo.h"

#include <QNetworkInterface>

namespace tessaly {

QList<kvNetInterfaceInfo> kvNetSystemInterfaces()
{
    QList<kvNetInterfaceInfo> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        kvNetInterfaceInfo info;
        info.up = interface.flags().testFlag(QNetworkInterface::IsUp);
        info.canBroadcast = interface.flags().testFlag(QNetworkInterface::CanBroadcast);
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            info.entries.append({entry.ip(), entry.broadcast()});
        result.append(info);
    }
    return result;
}

QList<quint32> kvNetBroadcastAddresses(const QList<kvNetInterfaceInfo> &interfaces)
{
    QList<quint32> result;
    for (const kvNetInterfaceInfo &interface : interfaces) {
        if (!interface.up || !interface.canBroadcast)
            continue;
        for (const kvNetInterfaceInfo::Entry &entry : interface.entries) {
            if (entry.ip.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const quint32 broadcast = entry.broadcast.toIPv4Address();
            if (broadcast != 0)
                result.append(broadcast);
        }
    }
    return result;
}

} // namespace tessaly
