#pragma once

#include "IntHexRecord.h"

#include <QByteArray>
#include <QHostAddress>
#include <QSet>
#include <QThread>
#include <array>
#include <chrono>

namespace tessaly {

class IntHex;

// Programs an NXP LPC23xx with a firmware image through the boot loader's ISP commands, one
// 4 KiB block at a time from 0x8000 upward. The whole run happens in this thread; a subclass
// supplies the byte stream (sendBytes, receiveLine, openLink).
class LPC23xxFWUpdate : public QThread
{
    Q_OBJECT

public:
    static constexpr quint32 kIspRamBuffer = 0x40002000;
    static constexpr quint32 blockSize = 4096;
    static constexpr int writeLimit = 900;
    static constexpr int uuLineBytes = 45;
    static constexpr int attempts = 3;
    static constexpr quint32 firstBlock = 0x8000 / blockSize;
    // End of the last sector the table knows (sector 15).
    static constexpr quint32 programmableEnd = 0x48000;
    static constexpr std::chrono::milliseconds linePause{20};
    static constexpr std::chrono::milliseconds checksumPause{1};
    static const std::array<quint32, 16> kSectorStart;

    explicit LPC23xxFWUpdate(QObject *parent = nullptr);
    ~LPC23xxFWUpdate() override;

    void setHexFile(const IntHex *image);
    virtual int setTarget(const QString &address, quint16 port);
    virtual int setTarget(quint32 ipv4, quint16 port);

    static int sectorOf(quint32 flashAddress);
    // Encodes n (1 to 45) bytes as one UU line without line end; returns the sum of the bytes.
    static int uuEncodeLine(const char *bytes, int n, QByteArray &line);

signals:
    void progress(int currentLine);
    void complete();
    void error(const QString &errorMessage, const QString &title);

protected:
    void run() override;

    virtual qint64 sendBytes(const QByteArray &data);
    virtual bool receiveLine(QByteArray &reply);
    virtual int openLink(const QHostAddress &address, int port);
    virtual void pause(std::chrono::milliseconds duration);

    void updateError(const QString &message);

private:
    enum LoadResult {
        LastBlockLoaded = 1,
        BlockLoaded = 0,
        NoDataInBlock = -1,
        RamWriteFailed = -2,
        NoEndRecord = -3,
        EndOfImage = -4,
    };

    // Where the record walk stands. Committed only after the data before it reached the RAM
    // buffer, so a repeated load sends a failed write's data again.
    struct RecordPosition
    {
        quint32 recordIndex = 0;
        quint32 currentAddress = 0;
        quint32 addressBase = 0;
        int splitOffset = 0; // bytes of the record at recordIndex already sent in an earlier block
    };

    bool checkImage();
    bool connectToDevice();
    bool programFlash();
    bool clearRamBuffer();
    LoadResult loadBlock(quint32 block);
    bool copyBlockToFlashWithRetries(quint32 block);
    bool copyBlockToFlash(quint32 block);
    bool writeToRamBuffer(quint32 offset, const QByteArray &bytes);
    bool writeToRam(quint32 ramAddress, QByteArray &data);
    bool prepareSector(int sector);
    bool eraseSector(int sector);
    bool copyRamToFlash(quint32 flashAddress);
    bool sendUUData(const QByteArray &data);
    void abortCommand();

    bool sendCommand(const QByteArray &command);
    bool sendCommandWithCodeTest(const QByteArray &command);
    static bool codeTestPasses(const QByteArray &reply);
    static bool setsAddressBase(const IntHexRecord &record, quint32 &base);

    QHostAddress m_address;
    quint16 m_port = 0;
    const IntHex *m_hexFile = nullptr;
    RecordPosition m_position;
    QSet<int> m_erasedSectors;
    bool m_programmedAnyBlock = false;
    QByteArray m_ramBuffer; // what the controller's RAM buffer holds for the current block
};

} // namespace tessaly
