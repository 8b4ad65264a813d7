#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tessaly::test {

// Test hosts in network namespaces of this lab session (scripts/lab.sh), so that what a test
// sends never leaves the machine.
class LabNetwork {
public:
    // True only inside a lab session's own namespace; tests that send must skip otherwise.
    static bool insideLabSession();
    static QString skipReason();

    // Runs scripts/lab.sh with the given arguments; true when it succeeded.
    static bool lab(const QStringList &arguments, QString *output = nullptr);

    static bool addLan(const QString &bridge, const QString &addressWithPrefix);
    static bool addHost(const QString &name, const QString &bridge,
                        const QString &addressWithPrefix);
    static bool addInterface(const QString &name, const QString &addressWithPrefix, bool up = true);
    static bool removeLink(const QString &name);
    static QString netns(const QString &host);

    // Program and arguments that run `program` inside host `name`.
    static QStringList execIn(const QString &host, const QString &program,
                              const QStringList &arguments);

    // Runs `work` on this thread while it is inside host `name`'s namespace. Sockets bound there
    // stay in that namespace afterwards, so one test process can play several hosts.
    static bool runInHost(const QString &host, const std::function<void()> &work);

    static QString sourceDir();
    static QString binaryDir();
};

} // namespace tessaly::test
