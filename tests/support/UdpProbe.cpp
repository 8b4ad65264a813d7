#include "UdpProbe.h"

#include "LabNetwork.h"

#include <QTest>

namespace tessaly::test {

UdpProbe::UdpProbe(const QString &host, quint16 port, QObject *parent) : QObject(parent)
{
    const auto bind = [&] {
        m_socket.bind(QHostAddress::AnyIPv4, port,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    };
    if (host.isEmpty())
        bind();
    else
        LabNetwork::runInHost(host, bind);
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpProbe::read);
}

bool UdpProbe::waitForDatagrams(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_datagrams.size() >= count; }, timeoutMs);
}

QList<QByteArray> UdpProbe::payloads() const
{
    QList<QByteArray> result;
    for (const QNetworkDatagram &datagram : m_datagrams)
        result.append(datagram.data());
    return result;
}

void UdpProbe::send(const QByteArray &data, const QHostAddress &address, quint16 port)
{
    m_socket.writeDatagram(data, address, port);
}

void UdpProbe::read()
{
    while (m_socket.hasPendingDatagrams())
        m_datagrams.append(m_socket.receiveDatagram());
}

} // namespace tessaly::test
