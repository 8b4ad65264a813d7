#pragma once

#include <QString>
#include <QtGlobal>

class QUdpSocket;

namespace tessaly::test {

// Binds a UDP socket inside a lab host's network namespace while the test itself stays in
// the session's namespace: the socket then sends and receives as that host.
bool bindInHost(QUdpSocket &socket, const QString &host, quint16 port);

} // namespace tessaly::test
