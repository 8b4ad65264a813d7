#include "LabDnsSd.h"

#include "LabNetwork.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

namespace tessaly::test {

namespace {
constexpr int startTimeoutMs = 10000;
constexpr int browseTimeoutMs = 5000;
const QStringList systemDirs {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};

QString program(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, systemDirs) : found;
}

// Everyone may own and call anything: the bus serves one test.
const char busConfig[]
    = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

const char daemonConfig[] = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=%1
host-name=%2
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
)";

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// avahi-browse's parsable form escapes a label's dots, backslashes and other bytes as \. \\ \DDD.
QString unescapeLabel(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray label;
    const auto isDigit = [&](qsizetype at) { return at < bytes.size() && isAsciiDigit(bytes[at]); };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\\' || i + 1 == bytes.size()) {
            label += bytes[i];
        } else if (isDigit(i + 1) && isDigit(i + 2) && isDigit(i + 3)) {
            label += char(bytes.mid(i + 1, 3).toInt());
            i += 3;
        } else {
            label += bytes[++i];
        }
    }
    return QString::fromUtf8(label);
}

bool waitForOutput(QProcess &process, const QByteArray &text, QString *log)
{
    QDeadlineTimer deadline(startTimeoutMs);
    while (!log->contains(QString::fromLatin1(text)) && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        *log += QString::fromLocal8Bit(process.readAll());
    }
    return log->contains(QString::fromLatin1(text));
}
} // namespace

QString LabDnsSd::missingPrograms()
{
    QStringList missing;
    for (const QString &name : {QStringLiteral("dbus-daemon"), QStringLiteral("avahi-daemon"),
                                QStringLiteral("avahi-browse"), QStringLiteral("avahi-publish"),
                                QStringLiteral("unshare")}) {
        if (program(name).isEmpty())
            missing << name;
    }
    return missing.join(QStringLiteral(", "));
}

LabDnsSd::LabDnsSd(QString interface, QString hostName, QString labHost)
    : m_interface(std::move(interface)),
      m_hostName(std::move(hostName)),
      m_labHost(std::move(labHost))
{
}

LabDnsSd::~LabDnsSd()
{
    stopDaemon();
    if (m_bus) {
        m_bus->terminate();
        m_bus->waitForFinished();
    }
}

QString LabDnsSd::busAddress() const
{
    return QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("system_bus_socket"));
}

bool LabDnsSd::writeConfigs() const
{
    QFile bus(m_dir.filePath(QStringLiteral("bus.conf")));
    QFile daemon(m_dir.filePath(QStringLiteral("avahi-daemon.conf")));
    if (!bus.open(QIODevice::WriteOnly) || !daemon.open(QIODevice::WriteOnly))
        return false;
    const QString socket = m_dir.filePath(QStringLiteral("system_bus_socket"));
    bus.write(QString::fromLatin1(busConfig).arg(socket).toUtf8());
    daemon.write(QString::fromLatin1(daemonConfig).arg(m_interface, m_hostName).toUtf8());
    return true;
}

bool LabDnsSd::startBus()
{
    if (!m_dir.isValid() || !writeConfigs())
        return false;
    m_bus = std::make_unique<QProcess>();
    // Its complaint that it may not raise its file limit is no news.
    m_bus->setProcessChannelMode(QProcess::MergedChannels);
    m_bus->start(program(QStringLiteral("dbus-daemon")),
                 {QStringLiteral("--config-file=") + m_dir.filePath(QStringLiteral("bus.conf")),
                  QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QString printed;
    return waitForOutput(*m_bus, "unix:path=", &printed);
}

QProcessEnvironment LabDnsSd::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress());
    return environment;
}

// A tmpfs on /run, in a mount namespace of the daemon's own, holds its pid file and socket.
bool LabDnsSd::startDaemon()
{
    const QString command
        = QStringLiteral("mount -t tmpfs kvlab-avahi /run && exec %1 --no-drop-root --no-chroot "
                         "--no-rlimits -f %2")
              .arg(program(QStringLiteral("avahi-daemon")),
                   m_dir.filePath(QStringLiteral("avahi-daemon.conf")));
    QStringList arguments {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                           QStringLiteral("private"), QStringLiteral("sh"),
                           QStringLiteral("-c"),      command};
    QString unshare = program(QStringLiteral("unshare"));
    if (!m_labHost.isEmpty()) {
        arguments = LabNetwork::execIn(m_labHost, unshare, arguments);
        unshare = arguments.takeFirst();
    }
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(environment());
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    m_daemon->start(unshare, arguments);
    m_daemonLog.clear();
    return waitForOutput(*m_daemon, "Server startup complete", &m_daemonLog);
}

void LabDnsSd::stopDaemon()
{
    if (!m_daemon)
        return;
    m_daemon->terminate();
    m_daemon->waitForFinished();
    m_daemonLog += QString::fromLocal8Bit(m_daemon->readAll());
    m_daemon.reset();
}

std::optional<QList<LabDnsSd::Service>> LabDnsSd::browse() const
{
    QProcess browser;
    browser.setProcessEnvironment(environment());
    browser.start(program(QStringLiteral("avahi-browse")),
                  {QStringLiteral("--resolve"), QStringLiteral("--parsable"),
                   QStringLiteral("--terminate"), QStringLiteral("--no-db-lookup"),
                   QStringLiteral("_apple-midi._udp")});
    if (!browser.waitForFinished(browseTimeoutMs) || browser.exitStatus() != QProcess::NormalExit
        || browser.exitCode() != 0)
        return std::nullopt;
    // "+;INTERFACE;PROTOCOL;NAME;TYPE;DOMAIN" for each service found, and
    // "=;INTERFACE;PROTOCOL;NAME;TYPE;DOMAIN;HOST;ADDRESS;PORT;TXT" once it is resolved. One
    // found but not resolved is listed without address and port.
    QList<Service> services;
    QStringList unresolved;
    const QStringList lines = QString::fromUtf8(browser.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 6 || fields[1] != m_interface)
            continue;
        const QString name = unescapeLabel(fields[3]);
        if (fields[0] == QLatin1String("+") && !unresolved.contains(name))
            unresolved.append(name);
        if (fields[0] == QLatin1String("=") && fields.size() >= 9) {
            services.append({name, fields[7], quint16(fields[8].toUInt())});
            unresolved.removeAll(name);
        }
    }
    for (const QString &name : std::as_const(unresolved))
        services.append({name, QString(), 0});
    return services;
}

std::unique_ptr<QProcess> LabDnsSd::publish(const QString &name, quint16 port) const
{
    auto publisher = std::make_unique<QProcess>();
    publisher->setProcessEnvironment(environment());
    publisher->setProcessChannelMode(QProcess::MergedChannels);
    publisher->start(program(QStringLiteral("avahi-publish")),
                     {QStringLiteral("--service"), name, QStringLiteral("_apple-midi._udp"),
                      QString::number(port)});
    QString printed;
    if (!waitForOutput(*publisher, "Established under name", &printed))
        return nullptr;
    return publisher;
}

} // namespace tessaly::test
