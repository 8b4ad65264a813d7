#include "FuzzSupport.h"

#include "kvNetDevice.h"

#include <QApplication>
#include <QTemporaryDir>

void fuzzInitialize(int *argc, char ***argv)
{
    static QTemporaryDir settingsDir;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationName(QStringLiteral("KvNet Driver fuzz"));
}

tessaly::kvNetDevice *fuzzDeviceFactory(quint16, quint16, int index, tessaly::kvNet *manager)
{
    return new tessaly::kvNetDevice(index, manager);
}
