#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

// A console as the manager sees it: a kvNet peer at the kvNet port of a lab host (a network
// namespace of scripts/lab.sh), so that it can share the port number with the manager's socket.
class FakeConsole {
public:
    FakeConsole(const QString &host, const QHostAddress &driverAddress);

    bool isBound() const;
    QString errorString() const { return m_error; }

    // Announces the console to the driver.
    void announce(quint16 manufacturerId, quint16 deviceId, const QByteArray &serial);
    void askIdentity();
    void reply(quint8 command, quint8 result);

    // The command of the next network message from the manager, or -1 when none arrives in time.
    int nextCommand(int timeoutMs = 5000);

private:
    void sendIdentity(quint8 command);
    void send(const QByteArray &message);

    QUdpSocket m_socket;
    QHostAddress m_driverAddress;
    QString m_error;
    QByteArray m_serial;
    quint16 m_manufacturerId = 0;
    quint16 m_deviceId = 0;
};
