#include "FirmwareIdentity.h"

#include "IntHex.h"

#include <QCoreApplication>
#include <QList>

namespace tessaly {

namespace {
QString fieldText(const QByteArray &field)
{
    const qsizetype zero = field.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? field : field.left(zero));
}
} // namespace

const QList<QByteArray> &acceptedModelTexts()
{
    static const QList<QByteArray> texts{"KDX4410 Control", "KDX6620-MLT Control", "4410 Control"};
    return texts;
}

bool isRecognisedFirmware(const IntHex &image)
{
    const QByteArray model = image.getData(IntHex::modelOffset, IntHex::modelLength);
    for (const QByteArray &text : acceptedModelTexts()) {
        if (model.contains(text))
            return true;
    }
    return false;
}

QString firmwareModelText(const IntHex &image)
{
    return fieldText(image.getData(IntHex::modelOffset, IntHex::modelLength));
}

QString firmwareVersionText(const IntHex &image)
{
    return fieldText(image.getData(IntHex::versionOffset, IntHex::versionLength));
}

QString unrecognisedFirmwareTitle()
{
    return QCoreApplication::translate("Brindle", "File not recognised");
}

QString unrecognisedFirmwareText()
{
    return QCoreApplication::translate("Brindle", "Loaded file not a valid Tessaly firmware file.");
}

} // namespace tessaly
