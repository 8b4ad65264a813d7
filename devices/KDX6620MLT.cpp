#include "KDX6620MLT.h"

namespace tessaly {

KDX6620MLT::KDX6620MLT(int index, kvNet *manager)
    : TwoPortConsoleModel(index, manager, QStringLiteral("KDX6620-MLT Control Surface"),
                          QStringLiteral("KDX6620-MLT Automation"), tr("KDX6620-MLT"))
{
}

} // namespace tessaly
