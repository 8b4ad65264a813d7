#pragma once

namespace tessaly {

// What the simulated boot loader has received, for status reports and benchmarks.
struct IspStatistics
{
    int connections = 0;
    int commands = 0;
    int uuLines = 0;
    int checksumLines = 0;
};

} // namespace tessaly
