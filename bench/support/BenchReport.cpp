#include "BenchReport.h"

#include <cstdio>

namespace tessaly {

void BenchReport::print() const
{
    for (const Row &row : m_rows) {
        std::printf("BENCH|%s|%s|%s|%s|%s|%s\n", qPrintable(row.figure), qPrintable(row.measured),
                    qPrintable(row.baseline), qPrintable(row.ratio), qPrintable(row.target),
                    row.met ? "met" : "MISSED");
    }
    std::fflush(stdout);
}

bool BenchReport::allMet() const
{
    for (const Row &row : m_rows) {
        if (!row.met)
            return false;
    }
    return true;
}

QString BenchReport::milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 2);
}

QString BenchReport::ratio(double value)
{
    return QStringLiteral("%1").arg(value, 0, 'f', 3);
}

} // namespace tessaly
