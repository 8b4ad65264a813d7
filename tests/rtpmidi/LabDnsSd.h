#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace tessaly::test {

// A DNS-SD daemon of a lab test's own: a system D-Bus in a temporary directory and an Avahi
// daemon on it that serves only one lab interface (of this namespace, or of a lab host), under
// a host name of its own and with a /run of its own, so that it never meets the machine's
// daemons. Programs reach it through DBUS_SYSTEM_BUS_ADDRESS = busAddress().
class LabDnsSd {
public:
    struct Service {
        QString name;
        QString address;
        quint16 port = 0;
        bool operator==(const Service &other) const
        {
            return name == other.name && address == other.address && port == other.port;
        }
    };

    // What is missing to run one (the programs' names), or an empty text.
    static QString missingPrograms();

    LabDnsSd(QString interface, QString hostName, QString labHost = {});
    ~LabDnsSd();
    LabDnsSd(const LabDnsSd &) = delete;
    LabDnsSd &operator=(const LabDnsSd &) = delete;

    bool startBus();
    bool startDaemon();
    void stopDaemon();
    bool daemonRuns() const { return m_daemon != nullptr; }
    QString busAddress() const;
    QString daemonLog() const { return m_daemonLog; }

    // The _apple-midi._udp services on the interface, without address and port while not
    // resolved; nothing when no daemon answered.
    std::optional<QList<Service>> browse() const;
    // A session another program announces until the process ends; null if it was not.
    std::unique_ptr<QProcess> publish(const QString &name, quint16 port) const;

private:
    bool writeConfigs() const;
    QProcessEnvironment environment() const;

    QString m_interface;
    QString m_hostName;
    QString m_labHost;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_daemon;
    QString m_daemonLog;
};

} // namespace tessaly::test
