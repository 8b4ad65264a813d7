#include "KDX4410.h"

namespace tessaly {

KDX4410::KDX4410(int index, kvNet *manager)
    : TwoPortConsoleModel(index, manager, QStringLiteral("KDX4410 Control Surface"),
                          QStringLiteral("KDX4410 Automation"), tr("KDX4410"))
{
}

} // namespace tessaly
