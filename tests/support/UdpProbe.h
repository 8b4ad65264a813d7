#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>

namespace tessaly::test {

// A UDP socket standing for one host of the lab LAN: it records every datagram it receives
// and sends from its own address.
class UdpProbe : public QObject {
    Q_OBJECT

public:
    // Binds `port` inside lab host `host` (the test's own namespace when `host` is empty).
    UdpProbe(const QString &host, quint16 port, QObject *parent = nullptr);

    bool isBound() const { return m_socket.state() == QAbstractSocket::BoundState; }
    bool waitForDatagrams(int count, int timeoutMs = 5000);
    const QList<QNetworkDatagram> &datagrams() const { return m_datagrams; }
    QList<QByteArray> payloads() const;
    void clear() { m_datagrams.clear(); }
    void send(const QByteArray &data, const QHostAddress &address, quint16 port);

private:
    void read();

    QUdpSocket m_socket;
    QList<QNetworkDatagram> m_datagrams;
};

} // namespace tessaly::test
