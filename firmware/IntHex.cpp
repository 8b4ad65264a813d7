#include "IntHex.h"

#include <QTextStream>

#include <cstring>

namespace tessaly {

namespace {
// A record address far past any flash would otherwise grow the image by gigabytes; such
// bytes stay in the record list only.
constexpr quint32 imageLimit = 16 * 1024 * 1024;

// The line without its leading colon and its two checksum characters.
QString recordBody(const QString &line)
{
    return line.size() >= 3 ? line.mid(1, line.size() - 3) : QString();
}

uint hexValue(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? value : 0;
}
} // namespace

IntHex::IntHex(const QString &fileName, Load when)
    : m_fileName(fileName)
{
    if (when == Load::Now)
        load();
}

bool IntHex::load()
{
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::ReadOnly)) {
        emit error(tr("Cannot open file."), tr("File Load Error"));
        return false;
    }
    if (!allChecksumsValid()) {
        emit error(tr("File currupted."), tr("File Load Error"));
        return false;
    }
    parseRecords();
    return true;
}

bool IntHex::allChecksumsValid()
{
    if (!m_file.seek(0))
        return false;
    QTextStream stream(&m_file);
    QString line;
    while (stream.readLineInto(&line)) {
        if (!lineChecksumValid(line))
            return false;
    }
    return true;
}

void IntHex::parseRecords()
{
    const int lines = lineCount();
    if (!m_file.seek(0))
        return;
    QTextStream stream(&m_file);
    quint32 base = 0;
    QString line;
    for (int index = 0; index < lines; ++index) {
        if (!stream.readLineInto(&line))
            continue;
        const IntHexRecord record = parseRecord(line);
        if (record.type == IntHexRecord::NotARecord)
            continue;
        m_records.append(record);
        const QByteArray bytes = hexToBytes(record.data);
        switch (record.type) {
        case IntHexRecord::Data:
            if (!bytes.isEmpty())
                placeData(base | record.address, bytes);
            break;
        case IntHexRecord::EndOfFile:
            return;
        case IntHexRecord::ExtendedSegmentAddress:
            if (bytes.size() >= 2)
                base = ((quint32(quint8(bytes[0])) << 8) | quint8(bytes[1])) * 16;
            break;
        case IntHexRecord::ExtendedLinearAddress:
            if (bytes.size() >= 2)
                base = (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16);
            break;
        default:
            break;
        }
    }
}

// Data for addresses already in the image replaces the bytes there, so records listed out of
// address order still land where they belong.
void IntHex::placeData(quint32 address, const QByteArray &bytes)
{
    const qint64 end = qint64(address) + bytes.size();
    if (end > imageLimit)
        return;
    if (m_image.size() < qsizetype(address))
        m_image.append(qsizetype(address) - m_image.size(), ' ');
    if (m_image.size() < end)
        m_image.resize(end);
    std::memcpy(m_image.data() + address, bytes.constData(), size_t(bytes.size()));
}

QByteArray IntHex::getData(quint32 offset, quint32 length) const
{
    if (qint64(offset) + length > m_image.size())
        return {};
    return m_image.mid(offset, length);
}

bool IntHex::getRecord(quint32 index, IntHexRecord &record) const
{
    if (index >= quint32(m_records.size()))
        return false;
    record = m_records.at(index);
    return true;
}

int IntHex::lineCount()
{
    if (!m_file.seek(0))
        return 1;
    QTextStream stream(&m_file);
    QString line;
    int reads = 1;
    while (stream.readLineInto(&line))
        ++reads;
    return reads;
}

bool IntHex::lineChecksumValid(const QString &line)
{
    return hexValue(line.right(2)) == lineChecksum(line);
}

quint8 IntHex::lineChecksum(const QString &line)
{
    if (!line.startsWith(QLatin1Char(':')))
        return 0;
    const QString body = recordBody(line);
    quint8 sum = 0;
    for (qsizetype i = 0; i < body.size(); i += 2)
        sum += quint8(hexValue(body.mid(i, 2)));
    return quint8(0x100 - sum);
}

IntHexRecord IntHex::parseRecord(const QString &line)
{
    IntHexRecord record;
    if (!line.startsWith(QLatin1Char(':')))
        return record;
    const QString body = recordBody(line);
    const uint length = hexValue(body.mid(0, 2));
    record.address = hexValue(body.mid(2, 4));
    record.type = hexValue(body.mid(6, 2));
    record.data = body.mid(8, int(2 * length)).toLatin1();
    return record;
}

QByteArray IntHex::hexToBytes(const QByteArray &text)
{
    if (text.size() % 2 != 0)
        return {};
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2)
        bytes.append(char(hexValue(QString::fromLatin1(text.mid(i, 2)))));
    return bytes;
}

} // namespace tessaly
