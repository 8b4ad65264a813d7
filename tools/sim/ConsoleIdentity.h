#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace tessaly {

// Who a simulated console says it is in its identify messages.
struct ConsoleIdentity {
    quint16 manufacturerId = 0;
    quint16 deviceId = 1;
    quint8 identityByte = 1;
    QByteArray serial = "SIM0000001";

    bool operator==(const ConsoleIdentity &other) const;
    bool operator!=(const ConsoleIdentity &other) const { return !(*this == other); }
};

// A console model the driver knows, as the simulator names it on its command line.
struct ConsoleModel {
    QString name;
    quint16 manufacturerId;
    quint16 deviceId;
};

const QList<ConsoleModel> &consoleModels();
QStringList consoleModelNames();

// Parses a model name (case-insensitive); false when it names no known model.
bool findConsoleModel(const QString &name, ConsoleModel *model);

// Checks a serial number a console may carry: at most 10 printable ASCII characters.
bool isValidConsoleSerial(const QByteArray &serial, QString *error);

} // namespace tessaly
