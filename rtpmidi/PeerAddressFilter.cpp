#include "PeerAddressFilter.h"

#include <QNetworkInterface>
#include <QRegularExpression>

namespace tessaly {

namespace {
// An IPv4 address needs all four parts: Qt would read "10.1" as 10.0.0.1, or as 10.1.0.0/16
// for a subnet.
bool isWholeAddress(const QString &address)
{
    return address.contains(QLatin1Char(':')) || address.count(QLatin1Char('.')) == 3;
}

bool inAny(const QHostAddress &address, const QList<PeerAddressFilter::Subnet> &subnets)
{
    for (const PeerAddressFilter::Subnet &subnet : subnets) {
        if (subnet.second >= 0 && address.isInSubnet(subnet))
            return true;
    }
    return false;
}
} // namespace

PeerAddressFilter::PeerAddressFilter(const QStringList &extraSubnets, LocalSubnets localSubnets)
    : m_localSubnets(std::move(localSubnets))
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &text : extraSubnets) {
        for (const QString &part : text.split(separators, Qt::SkipEmptyParts))
            addExtra(part);
    }
}

void PeerAddressFilter::addExtra(const QString &text)
{
    if (text.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0) {
        m_anyone = true;
        return;
    }
    const Subnet subnet = QHostAddress::parseSubnet(text);
    if (!subnet.first.isNull() && isWholeAddress(text.section(QLatin1Char('/'), 0, 0)))
        m_extraSubnets.append(subnet);
}

bool PeerAddressFilter::allows(const QHostAddress &peer) const
{
    // An IPv4 peer may arrive as an IPv4-mapped IPv6 address on a dual-stack socket.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    const QHostAddress address = isV4 ? QHostAddress(v4) : peer;
    return m_anyone || address.isLoopback() || inAny(address, m_extraSubnets)
        || inAny(address, m_localSubnets());
}

QList<PeerAddressFilter::Subnet> PeerAddressFilter::interfaceSubnets()
{
    QList<Subnet> subnets;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            subnets.append({entry.ip(), entry.prefixLength()});
    }
    return subnets;
}

} // namespace tessaly
