/*
 * Works out once which scan levels can run here and answers later calls from the stored list.
 */
#include "cpu_dispatch.h"

namespace internal {

ScanLevel fastestScanLevel()
{
    // The list always holds portable, so it has a last entry, and that is the widest.
    static const ScanLevel fastest = supportedScanLevels().constLast();
    return fastest;
}

QList<ScanLevel> supportedScanLevels()
{
    static const QList<ScanLevel> levels = [] {
        QList<ScanLevel> supported{ScanLevel::portable};
#if defined(MOORGLASS_SSE2)
        supported.append(ScanLevel::sse2);
#endif
#if defined(MOORGLASS_AVX2)
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul"))
            supported.append(ScanLevel::avx2);
#endif
        return supported;
    }();
    return levels;
}

} // namespace internal
