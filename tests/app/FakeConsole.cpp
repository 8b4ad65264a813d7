#include "FakeConsole.h"

#include "LabNetwork.h"
#include "kvNet_Message.h"

#include <QNetworkDatagram>
#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tessaly;

namespace {
// A UDP socket made inside another network namespace and bound there to the kvNet port. A
// socket stays in the namespace it was made in, so this thread only visits it for the call.
int boundSocketIn(const QString &netns, QString *error)
{
    const int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(QByteArray("/run/netns/" + netns.toLocal8Bit()).constData(),
                            O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace");
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kvNetPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        *error = QStringLiteral("no socket in %1: %2").arg(netns, QString::fromLocal8Bit(strerror(errno)));
    if (own >= 0)
        close(own);
    if (target >= 0)
        close(target);
    return fd;
}
} // namespace

FakeConsole::FakeConsole(const QString &host, const QHostAddress &driverAddress)
    : m_driverAddress(driverAddress)
{
    const int fd = boundSocketIn(test::LabNetwork::netns(host), &m_error);
    if (fd >= 0 && !m_socket.setSocketDescriptor(fd, QAbstractSocket::BoundState))
        m_error = m_socket.errorString();
}

bool FakeConsole::isBound() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

void FakeConsole::announce(quint16 manufacturerId, quint16 deviceId, const QByteArray &serial)
{
    m_manufacturerId = manufacturerId;
    m_deviceId = deviceId;
    m_serial = serial;
    sendIdentity(kvNetCommand::identifyReply);
}

void FakeConsole::askIdentity()
{
    sendIdentity(kvNetCommand::identifyRequest);
}

void FakeConsole::sendIdentity(quint8 command)
{
    QByteArray message = kvNetBuildMessage(kvNetClass::network, command, kvNetIdentity::messageLength);
    char *data = message.data();
    qToBigEndian<quint16>(m_manufacturerId, data + kvNetIdentity::manufacturerIdOffset);
    qToBigEndian<quint16>(m_deviceId, data + kvNetIdentity::deviceIdOffset);
    data[kvNetIdentity::identityByteOffset] = 1;
    memcpy(data + kvNetIdentity::serialOffset, m_serial.constData(),
           qMin<int>(m_serial.size(), kvNetIdentity::maxSerialLength));
    send(message);
}

void FakeConsole::send(const QByteArray &message)
{
    QByteArray wire = message;
    kvNetLengthToWire(kvNetMessage(wire));
    m_socket.writeDatagram(wire, m_driverAddress, kvNetPort);
}

int FakeConsole::nextCommand(int timeoutMs)
{
    while (m_socket.hasPendingDatagrams() || m_socket.waitForReadyRead(timeoutMs)) {
        const QByteArray data = m_socket.receiveDatagram().data();
        const auto *message = kvNetMessage(data);
        if (data.size() >= kvNetHeaderSize && message->messageClass == kvNetClass::network)
            return message->command;
    }
    return -1;
}
