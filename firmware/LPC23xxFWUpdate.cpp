#include "LPC23xxFWUpdate.h"

#include "IntHex.h"

namespace tessaly {

namespace {
const QByteArray lineEnd = "\r\n";
const QByteArray unlockCode = " 23130";
constexpr quint32 ramBufferEnd = LPC23xxFWUpdate::kIspRamBuffer + LPC23xxFWUpdate::blockSize;

char uuCharacter(int sixBits)
{
    return sixBits == 0 ? '`' : char(sixBits + 0x20);
}

QByteArray number(quint32 value)
{
    return QByteArray::number(value);
}
} // namespace

const std::array<quint32, 16> LPC23xxFWUpdate::kSectorStart = {
    0x00000, 0x01000, 0x02000, 0x03000, 0x04000, 0x05000, 0x06000, 0x07000,
    0x08000, 0x10000, 0x18000, 0x20000, 0x28000, 0x30000, 0x38000, 0x40000,
};

LPC23xxFWUpdate::LPC23xxFWUpdate(QObject *parent)
    : QThread(parent)
{
}

LPC23xxFWUpdate::~LPC23xxFWUpdate()
{
    wait();
}

void LPC23xxFWUpdate::setHexFile(const IntHex *image)
{
    m_hexFile = image;
}

int LPC23xxFWUpdate::setTarget(const QString &address, quint16 port)
{
    m_address = QHostAddress(address);
    m_port = port;
    return openLink(m_address, m_port);
}

int LPC23xxFWUpdate::setTarget(quint32 ipv4, quint16 port)
{
    m_address = QHostAddress(ipv4);
    m_port = port;
    return openLink(m_address, m_port);
}

qint64 LPC23xxFWUpdate::sendBytes(const QByteArray &)
{
    return 0;
}

bool LPC23xxFWUpdate::receiveLine(QByteArray &)
{
    return false;
}

int LPC23xxFWUpdate::openLink(const QHostAddress &, int)
{
    return 0;
}

void LPC23xxFWUpdate::pause(std::chrono::milliseconds duration)
{
    QThread::msleep(ulong(duration.count()));
}

void LPC23xxFWUpdate::updateError(const QString &message)
{
    emit error(message, tr("Update Error"));
}

int LPC23xxFWUpdate::sectorOf(quint32 flashAddress)
{
    for (size_t i = 0; i + 1 < kSectorStart.size(); ++i) {
        if (kSectorStart[i + 1] > flashAddress)
            return int(i);
    }
    return int(kSectorStart.size() - 1);
}

int LPC23xxFWUpdate::uuEncodeLine(const char *bytes, int n, QByteArray &line)
{
    line.clear();
    line.append(uuCharacter(n));
    int sum = 0;
    for (int i = 0; i < n; i += 3) {
        const quint8 b0 = quint8(bytes[i]);
        const quint8 b1 = i + 1 < n ? quint8(bytes[i + 1]) : b0;
        const quint8 b2 = i + 2 < n ? quint8(bytes[i + 2]) : b1;
        line.append(uuCharacter(b0 >> 2));
        line.append(uuCharacter(((b0 & 3) << 4) | (b1 >> 4)));
        line.append(uuCharacter(((b1 & 15) << 2) | (b2 >> 6)));
        line.append(uuCharacter(b2 & 63));
    }
    for (int i = 0; i < n; ++i)
        sum += quint8(bytes[i]);
    return sum;
}

void LPC23xxFWUpdate::run()
{
    if (checkImage() && connectToDevice() && programFlash())
        emit complete();
}

bool LPC23xxFWUpdate::setsAddressBase(const IntHexRecord &record, quint32 &base)
{
    const QByteArray bytes = IntHex::hexToBytes(record.data);
    if (bytes.size() < 2)
        return false;
    const quint32 value = (quint32(quint8(bytes[0])) << 8) | quint8(bytes[1]);
    if (record.type == IntHexRecord::ExtendedLinearAddress)
        base = value << 16;
    else if (record.type == IntHexRecord::ExtendedSegmentAddress)
        base = value * 16;
    else
        return false;
    return true;
}

// Refuses, before anything is sent, an image the block walk would program wrongly: one that
// ends without its end-of-file record, one with data past the last known sector, and one whose
// data goes back to a block already passed (that data would be lost).
bool LPC23xxFWUpdate::checkImage()
{
    quint32 base = 0;
    quint32 highestBlock = 0;
    IntHexRecord record;
    for (quint32 index = 0; m_hexFile && m_hexFile->getRecord(index, record); ++index) {
        if (record.type == IntHexRecord::EndOfFile)
            return true;
        if (setsAddressBase(record, base) || record.type != IntHexRecord::Data)
            continue;
        const quint32 length = quint32(record.data.size() / 2);
        const quint64 start = quint64(base) + record.address;
        if (length == 0 || start + length <= firstBlock * blockSize)
            continue;
        if (start + length > programmableEnd) {
            updateError(tr("Firmware data beyond 0x47FFF cannot be programmed."));
            return false;
        }
        const quint32 lastBlock = quint32((start + length - 1) / blockSize);
        if (lastBlock < highestBlock) {
            updateError(tr("Firmware data is not in ascending address order."));
            return false;
        }
        highestBlock = lastBlock;
    }
    updateError(tr("Firmware file has no end-of-file record."));
    return false;
}

bool LPC23xxFWUpdate::sendCommand(const QByteArray &command)
{
    const QByteArray line = command + lineEnd;
    return sendBytes(line) == line.size();
}

bool LPC23xxFWUpdate::codeTestPasses(const QByteArray &reply)
{
    const char first = reply.isEmpty() ? '0' : reply.at(0);
    return first < '1' || first > '9';
}

bool LPC23xxFWUpdate::sendCommandWithCodeTest(const QByteArray &command)
{
    QByteArray reply;
    return sendCommand(command) && receiveLine(reply) && codeTestPasses(reply);
}

bool LPC23xxFWUpdate::connectToDevice()
{
    QByteArray reply;
    if (!sendCommand("?") || !receiveLine(reply) || !reply.contains("Synchronized")) {
        updateError(tr("Could not detect device"));
        return false;
    }
    if (!sendCommand("Synchronized") || !receiveLine(reply) || !reply.contains("OK")) {
        updateError(tr("Could not Synchronise with device"));
        return false;
    }
    bool unlocked = sendCommand("U" + unlockCode) && receiveLine(reply);
    if (unlocked && !codeTestPasses(reply)) {
        updateError(tr("Error unlocking device"));
        unlocked = false;
    }
    if (!unlocked)
        updateError(tr("Could not unlock device"));
    return unlocked;
}

bool LPC23xxFWUpdate::programFlash()
{
    for (quint32 block = firstBlock;; ++block) {
        int clears = 0;
        while (!clearRamBuffer()) {
            if (++clears == attempts) {
                updateError(tr("Error Clearing RAM"));
                return false;
            }
        }
        m_ramBuffer = QByteArray(blockSize, char(0xFF));
        LoadResult result = loadBlock(block);
        for (int loads = 1; result == RamWriteFailed && loads < attempts; ++loads)
            result = loadBlock(block);
        switch (result) {
        case RamWriteFailed:
            updateError(tr("Write to RAM failed three times."));
            return false;
        case LastBlockLoaded:
            return copyBlockToFlashWithRetries(block);
        case BlockLoaded:
            if (!copyBlockToFlashWithRetries(block))
                return false;
            break;
        case NoDataInBlock:
            break;
        case EndOfImage:
            if (!m_programmedAnyBlock)
                updateError(tr("No firmware data to program at or above 0x8000."));
            return m_programmedAnyBlock;
        case NoEndRecord:
            updateError(tr("Firmware file has no end-of-file record."));
            return false;
        }
    }
}

bool LPC23xxFWUpdate::clearRamBuffer()
{
    for (quint32 ram = kIspRamBuffer; ram < ramBufferEnd;) {
        QByteArray chunk(int(qMin<quint32>(writeLimit, ramBufferEnd - ram)), char(0xFF));
        if (!writeToRam(ram, chunk))
            return false;
        ram += quint32(chunk.size());
    }
    return true;
}

LPC23xxFWUpdate::LoadResult LPC23xxFWUpdate::loadBlock(quint32 block)
{
    const quint32 blockStart = block * blockSize;
    const quint32 blockEnd = blockStart + blockSize;
    RecordPosition at = m_position;
    IntHexRecord record;

    // Search: skip to the first data byte inside this block.
    for (;; ++at.recordIndex, at.splitOffset = 0) {
        if (!m_hexFile->getRecord(at.recordIndex, record))
            return NoEndRecord;
        if (record.type == IntHexRecord::EndOfFile) {
            m_position = at;
            return EndOfImage;
        }
        if (setsAddressBase(record, at.addressBase)) {
            at.currentAddress = at.addressBase;
            continue;
        }
        const int length = record.data.size() / 2;
        if (record.type != IntHexRecord::Data || length == 0)
            continue;
        const quint32 start = at.addressBase + record.address;
        at.currentAddress = start + quint32(at.splitOffset);
        if (at.currentAddress >= blockEnd) {
            m_position = at;
            return NoDataInBlock;
        }
        if (start + quint32(length) <= blockStart)
            continue;
        if (at.currentAddress < blockStart) {
            at.splitOffset = int(blockStart - start);
            at.currentAddress = blockStart;
        }
        break;
    }
    m_position = at;

    QByteArray buffer;
    quint32 bufferStart = 0;
    auto writeBuffer = [&]() {
        if (buffer.isEmpty())
            return true;
        if (!writeToRamBuffer(bufferStart & (blockSize - 1), buffer)) {
            updateError(tr("Error writing to RAM whilst sending page"));
            return false;
        }
        buffer.clear();
        m_position = at;
        return true;
    };

    // Collect: gather contiguous records into writes of at most 900 bytes.
    for (;;) {
        if (buffer.size() >= writeLimit && !writeBuffer())
            return RamWriteFailed;
        if (!m_hexFile->getRecord(at.recordIndex, record))
            return NoEndRecord;
        emit progress(int(at.recordIndex));
        if (record.type == IntHexRecord::EndOfFile)
            return writeBuffer() ? LastBlockLoaded : RamWriteFailed;
        if (setsAddressBase(record, at.addressBase)) {
            at.currentAddress = at.addressBase;
            ++at.recordIndex;
            continue;
        }
        if (record.type != IntHexRecord::Data) {
            ++at.recordIndex;
            continue;
        }
        const QByteArray bytes = IntHex::hexToBytes(record.data).mid(at.splitOffset);
        const quint32 previous = at.currentAddress;
        at.currentAddress = at.addressBase + record.address + quint32(at.splitOffset);
        if (bytes.isEmpty() || at.currentAddress < blockStart) {
            ++at.recordIndex;
            at.splitOffset = 0;
            continue;
        }
        if (buffer.isEmpty()) {
            bufferStart = at.currentAddress;
        } else if (at.currentAddress - previous != 16
                   || at.currentAddress != bufferStart + quint32(buffer.size())) {
            if (!writeBuffer())
                return RamWriteFailed;
            continue;
        }
        if (at.currentAddress >= blockEnd)
            return writeBuffer() ? BlockLoaded : RamWriteFailed;
        const int take = int(qMin<quint32>(quint32(bytes.size()), blockEnd - at.currentAddress));
        if (buffer.size() + take > writeLimit) {
            if (!writeBuffer())
                return RamWriteFailed;
            continue;
        }
        buffer.append(bytes.left(take));
        if (take < bytes.size()) {
            // The record runs on into the next block: the rest starts that block's load.
            at.splitOffset += take;
            return writeBuffer() ? BlockLoaded : RamWriteFailed;
        }
        ++at.recordIndex;
        at.splitOffset = 0;
    }
}

// The boot loader takes only whole words at word addresses. Data that starts or ends inside a
// word is completed with what the RAM buffer already holds there, so neighbouring data written
// earlier in this block is not overwritten.
bool LPC23xxFWUpdate::writeToRamBuffer(quint32 offset, const QByteArray &bytes)
{
    const quint32 alignedOffset = offset & ~3u;
    QByteArray data = m_ramBuffer.mid(alignedOffset, offset - alignedOffset) + bytes;
    const quint32 alignedEnd = (alignedOffset + quint32(data.size()) + 3) & ~3u;
    data += m_ramBuffer.mid(alignedOffset + data.size(), alignedEnd - alignedOffset - data.size());
    if (!writeToRam(kIspRamBuffer + alignedOffset, data))
        return false;
    m_ramBuffer.replace(alignedOffset, data.size(), data);
    return true;
}

bool LPC23xxFWUpdate::copyBlockToFlashWithRetries(quint32 block)
{
    for (int copies = 0; copies < attempts; ++copies) {
        if (copyBlockToFlash(block)) {
            m_programmedAnyBlock = true;
            return true;
        }
    }
    updateError(tr("Write to Flash failed three times."));
    return false;
}

bool LPC23xxFWUpdate::copyBlockToFlash(quint32 block)
{
    const quint32 flashAddress = block * blockSize;
    const int sector = sectorOf(flashAddress);
    if (!m_erasedSectors.contains(sector)) {
        if (!prepareSector(sector) || !eraseSector(sector))
            return false;
        m_erasedSectors.insert(sector);
    }
    return prepareSector(sector) && copyRamToFlash(flashAddress);
}

bool LPC23xxFWUpdate::prepareSector(int sector)
{
    const QByteArray s = number(quint32(sector));
    QByteArray reply;
    if (!sendCommand("P " + s + ' ' + s) || !receiveLine(reply))
        return false;
    if (!codeTestPasses(reply)) {
        updateError(tr("Error Preparing sector"));
        return false;
    }
    return true;
}

bool LPC23xxFWUpdate::eraseSector(int sector)
{
    const QByteArray s = number(quint32(sector));
    QByteArray reply;
    if (!sendCommand("E " + s + ' ' + s) || !receiveLine(reply))
        return false;
    if (!codeTestPasses(reply)) {
        updateError(tr("Error erasing sector"));
        return false;
    }
    return true;
}

bool LPC23xxFWUpdate::copyRamToFlash(quint32 flashAddress)
{
    QByteArray reply;
    if (!sendCommand("C " + number(flashAddress) + ' ' + number(kIspRamBuffer) + ' '
                     + number(blockSize))
        || !receiveLine(reply))
        return false;
    if (!codeTestPasses(reply)) {
        updateError(tr("Error Copying RAM to Flash"));
        return false;
    }
    return true;
}

bool LPC23xxFWUpdate::writeToRam(quint32 ramAddress, QByteArray &data)
{
    while (data.size() % 4 != 0)
        data.append(char(0xFF));
    if (!sendCommand("W " + number(ramAddress) + ' ' + number(quint32(data.size()))))
        return false;
    QByteArray reply;
    // A lost reply to the command itself is tolerated; the data's reply decides.
    if (receiveLine(reply) && !codeTestPasses(reply))
        return false;
    if (!sendUUData(data))
        return false;
    for (int replies = 1;; ++replies) {
        if (!receiveLine(reply))
            return false;
        if (reply.contains("OK"))
            return true;
        if (!reply.contains("RESEND") || replies == attempts) {
            abortCommand();
            return false;
        }
        if (!sendUUData(data))
            return false;
    }
}

// The boot loader still waits for the data of a write given up on, and would take the next
// command for it; ESC makes it drop the command and wait for a new one.
void LPC23xxFWUpdate::abortCommand()
{
    sendBytes(QByteArray(1, '\x1B'));
}

bool LPC23xxFWUpdate::sendUUData(const QByteArray &data)
{
    quint32 total = 0;
    QByteArray line;
    for (qsizetype offset = 0; offset < data.size(); offset += uuLineBytes) {
        const int n = int(qMin<qsizetype>(uuLineBytes, data.size() - offset));
        total += quint32(uuEncodeLine(data.constData() + offset, n, line));
        line += lineEnd;
        if (sendBytes(line) != line.size())
            return false;
        pause(linePause);
    }
    pause(checksumPause);
    const QByteArray checksum = number(total) + lineEnd;
    return sendBytes(checksum) == checksum.size();
}

} // namespace tessaly
