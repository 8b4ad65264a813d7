#include "LabNetwork.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tessaly::test {

namespace {
QString environment(const char *name)
{
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

QString runQuietly(const QString &program, const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(program, arguments);
    *ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!*ok)
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}
} // namespace

bool LabNetwork::insideLabSession()
{
    if (environment("KVNET_LAB_PREFIX").isEmpty())
        return false;
    bool ok = false;
    const QString name = runQuietly(QStringLiteral("ip"),
                                    {QStringLiteral("netns"), QStringLiteral("identify")}, &ok);
    return ok && !name.isEmpty();
}

QString LabNetwork::skipReason()
{
    return QStringLiteral(
        "needs a lab session (scripts/lab-session.sh) so nothing leaves the machine");
}

bool LabNetwork::lab(const QStringList &arguments, QString *output)
{
    bool ok = false;
    const QString text
        = runQuietly(sourceDir() + QStringLiteral("/scripts/lab.sh"), arguments, &ok);
    if (output)
        *output = text;
    return ok;
}

bool LabNetwork::addLan(const QString &bridge, const QString &addressWithPrefix)
{
    return lab({QStringLiteral("lan"), bridge, addressWithPrefix});
}

bool LabNetwork::addHost(const QString &name, const QString &bridge,
                         const QString &addressWithPrefix)
{
    return lab({QStringLiteral("host"), name, bridge, addressWithPrefix});
}

bool LabNetwork::addInterface(const QString &name, const QString &addressWithPrefix, bool up)
{
    return lab({QStringLiteral("iface"), name, addressWithPrefix,
                up ? QStringLiteral("up") : QStringLiteral("down")});
}

bool LabNetwork::removeLink(const QString &name)
{
    bool ok = false;
    runQuietly(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), name}, &ok);
    return ok;
}

QString LabNetwork::netns(const QString &host)
{
    return environment("KVNET_LAB_PREFIX") + host;
}

QStringList LabNetwork::execIn(const QString &host, const QString &program,
                               const QStringList &arguments)
{
    return QStringList {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                        netns(host), program}
    + arguments;
}

bool LabNetwork::runInHost(const QString &host, const std::function<void()> &work)
{
    const QByteArray target = QStringLiteral("/run/netns/%1").arg(netns(host)).toLocal8Bit();
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int other = open(target.constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = own >= 0 && other >= 0 && setns(other, CLONE_NEWNET) == 0;
    if (entered) {
        work();
        if (setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace");
    } else {
        qWarning("cannot enter the namespace of lab host %s", qPrintable(host));
    }
    if (own >= 0)
        close(own);
    if (other >= 0)
        close(other);
    return entered;
}

QString LabNetwork::sourceDir()
{
    return environment("KVNET_SOURCE_DIR");
}

QString LabNetwork::binaryDir()
{
    return environment("KVNET_BINARY_DIR");
}

} // namespace tessaly::test
