#include "FirmwareFixtures.h"

#include "IntHex.h"
#include "IspFlash.h"
#include "LabNetwork.h"

#include <QFile>

namespace tessaly::test {

QString fixturePath(const QString &name)
{
    return LabNetwork::sourceDir() + QStringLiteral("/tests/firmware/fixtures/") + name;
}

QByteArray expectedFlash(const QString &hexFile)
{
    IspFlash flash;
    QByteArray programmed(IspFlash::size, char(0xFF));
    QList<bool> touched(IspFlash::sectorCount, false);
    IntHex image(hexFile);
    quint32 base = 0;
    IntHexRecord record;
    for (quint32 i = 0; image.getRecord(i, record); ++i) {
        const QByteArray bytes = IntHex::hexToBytes(record.data);
        if (record.type == IntHexRecord::ExtendedSegmentAddress)
            base = ((quint8(bytes[0]) << 8) | quint8(bytes[1])) * 16;
        if (record.type == IntHexRecord::ExtendedLinearAddress)
            base = ((quint8(bytes[0]) << 8) | quint8(bytes[1])) << 16;
        if (record.type != IntHexRecord::Data)
            continue;
        for (int b = 0; b < bytes.size(); ++b) {
            const quint32 address = base + record.address + quint32(b);
            if (address < 0x8000)
                continue;
            programmed[address] = bytes[b];
            touched[IspFlash::sectorOf(address)] = true;
        }
    }
    for (int sector = 0; sector < IspFlash::sectorCount; ++sector) {
        if (touched[sector])
            flash.erase(sector, sector);
    }
    flash.program(0, programmed);
    return flash.bytes();
}

QString writeFile(const QString &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray hexRecord(quint8 type, quint16 address, const QByteArray &data)
{
    QByteArray body;
    body.append(char(data.size()));
    body.append(char(address >> 8));
    body.append(char(address & 0xFF));
    body.append(char(type));
    body.append(data);
    quint8 sum = 0;
    for (char byte : body)
        sum += quint8(byte);
    body.append(char(quint8(0x100 - sum)));
    return ':' + body.toHex().toUpper() + "\r\n";
}

} // namespace tessaly::test
