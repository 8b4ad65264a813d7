#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>

namespace tessaly {

// Who may join a session: by default a peer on one of the subnets of this computer's
// interfaces (looked up at each invitation, as interfaces come and go), or on loopback; extra
// subnets ("10.0.0.0/8", "192.168.5.0/255.255.255.0", a lone address, "any") widen that.
class PeerAddressFilter {
public:
    using Subnet = QPair<QHostAddress, int>;
    using LocalSubnets = std::function<QList<Subnet>()>;

    // Each text may hold several subnets, apart by commas or spaces; what names no subnet is
    // ignored, short forms such as "10" or "10.1" included.
    explicit PeerAddressFilter(const QStringList &extraSubnets = {},
                               LocalSubnets localSubnets = interfaceSubnets);

    bool allows(const QHostAddress &peer) const;

    // The subnets of the interfaces that are up.
    static QList<Subnet> interfaceSubnets();

private:
    void addExtra(const QString &text);

    QList<Subnet> m_extraSubnets;
    bool m_anyone = false;
    LocalSubnets m_localSubnets;
};

} // namespace tessaly
