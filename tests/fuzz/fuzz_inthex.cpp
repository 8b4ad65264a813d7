// Arbitrary file contents through the Intel HEX reader, and what the main window and the
// flasher then read from the image: the model and version fields and the record list.
#include "FirmwareIdentity.h"
#include "FuzzSupport.h"
#include "IntHex.h"

#include <QFile>
#include <QTemporaryDir>

using namespace tessaly;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.hex"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the input file");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    IntHex image(path);
    isRecognisedFirmware(image);
    firmwareModelText(image);
    firmwareVersionText(image);
    if (image.imageSize() > 0 && image.getData(image.imageSize() - 1, 2).size() != 0)
        qFatal("getData gave bytes past the end of the image");
    IntHexRecord record;
    for (quint32 index = 0; image.getRecord(index, record); ++index)
        IntHex::hexToBytes(record.data);
    if (image.lineCount() < 1)
        qFatal("lineCount below one");
    return 0;
}
