#include "kvNetEthernetInterface.h"

#include "kvNet_Message.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QSettings>
#include <QUdpSocket>

namespace tessaly {

namespace {
const char settingsGroup[] = "Ethernet Interface";
const char portKey[] = "port";
} // namespace

kvNetEthernetInterface::kvNetEthernetInterface(kvNetInterfaceLister interfaceLister)
    : m_socket(new QUdpSocket(this)),
      m_localAddresses(QNetworkInterface::allAddresses()),
      m_interfaceLister(std::move(interfaceLister))
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    m_port = quint16(settings.value(portKey, kvNetPort).toInt());
    settings.endGroup();

    // Consoles are on the local network: a proxy never applies, and looking one up starts
    // helper threads and processes of the system's proxy library.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QUdpSocket::readyRead, this, &kvNetEthernetInterface::readData);
    connect(m_socket, &QUdpSocket::errorOccurred, this, &kvNetEthernetInterface::netError);
    connect(m_socket, &QUdpSocket::stateChanged, this, &kvNetEthernetInterface::stateChanged);
}

kvNetEthernetInterface::~kvNetEthernetInterface()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue(portKey, m_port);
    settings.endGroup();
}

bool kvNetEthernetInterface::bind()
{
    // Exclusive: a second driver on this computer must fail to bind rather than silently share
    // the port and miss the consoles' unicast replies.
    return m_socket->bind(QHostAddress::AnyIPv4, m_port, QAbstractSocket::DontShareAddress);
}

bool kvNetEthernetInterface::bind(quint16 port)
{
    m_port = port;
    return bind();
}

QString kvNetEthernetInterface::errorString() const
{
    return m_socket->errorString();
}

void kvNetEthernetInterface::sendData(const QByteArray &data, quint32 address)
{
    if (address != kvNetBroadcastAddress) {
        sendDatagram(data, address);
        return;
    }
    const QList<quint32> broadcasts = kvNetBroadcastAddresses(m_interfaceLister());
    for (quint32 broadcast : broadcasts)
        sendDatagram(data, broadcast);
}

void kvNetEthernetInterface::sendDatagram(const QByteArray &data, quint32 address)
{
    m_socket->writeDatagram(data, QHostAddress(address), m_port);
}

std::optional<QByteArray> kvNetEthernetInterface::takeMessage(quint32 &address)
{
    if (m_receiveQueue.isEmpty())
        return std::nullopt;
    kvNet_ReceivedMessage received = m_receiveQueue.takeFirst();
    address = received.senderAddress;
    return received.message;
}

QList<QByteArray> kvNetEthernetInterface::splitDatagram(const QByteArray &datagram)
{
    QList<QByteArray> messages;
    qsizetype offset = 0;
    while (datagram.size() - offset >= kvNetHeaderSize) {
        QByteArray message = datagram.mid(offset, kvNetHeaderSize);
        kvNetLengthToHost(kvNetMessage(message));
        const quint16 length = kvNetMessage(message)->length;
        if (length < kvNetHeaderSize || length > datagram.size() - offset)
            break;
        message = datagram.mid(offset, length);
        kvNetLengthToHost(kvNetMessage(message));
        messages.append(message);
        offset += length;
    }
    return messages;
}

void kvNetEthernetInterface::readData()
{
    if (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram
            = m_socket->receiveDatagram(m_socket->pendingDatagramSize());
        if (isLocalAddress(datagram.senderAddress()))
            return;
        const quint32 sender = datagram.senderAddress().toIPv4Address();
        const QList<QByteArray> messages = splitDatagram(datagram.data());
        for (const QByteArray &message : messages)
            m_receiveQueue.append({sender, kvNetMessage(message)->length, message});
    }
    if (!m_receiveQueue.isEmpty())
        emit dataInQueue();
}

bool kvNetEthernetInterface::isLocalAddress(const QHostAddress &address) const
{
    // A socket bound to AnyIPv4 may still report senders as IPv4-mapped IPv6.
    bool isIPv4 = false;
    const QHostAddress plain(address.toIPv4Address(&isIPv4));
    const QHostAddress &sender = isIPv4 ? plain : address;
    return m_localAddresses.contains(sender);
}

void kvNetEthernetInterface::netError(QAbstractSocket::SocketError)
{
    emit error(QStringLiteral("Network Error"), m_socket->errorString());
}

void kvNetEthernetInterface::stateChanged(QAbstractSocket::SocketState)
{
}

} // namespace tessaly
