#include "Compass4410.h"

namespace tessaly {

Compass4410::Compass4410(int index, kvNet *manager)
    : TwoPortConsoleModel(index, manager, QStringLiteral("Compass 4410 - Control Surface"),
                          QStringLiteral("Compass 4410 - Automation"), tr("Compass 4410"))
{
}

} // namespace tessaly
