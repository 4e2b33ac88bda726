#pragma once

#include <QList>

// The one place that asks the processor which vector instructions it has. The
// vector scans (the pattern scanner, the line-feed count and the JSON
// structure scan) each take a level and run the widest one they were given.

#if defined(__SSE2__)
#define MOORGLASS_SSE2 1
#endif

// The AVX2 paths are compiled for every x86-64 build and chosen at run time.
// The level includes the carry-less multiplication the JSON scan uses, which
// every processor with AVX2 has.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MOORGLASS_AVX2 1
#define MOORGLASS_AVX2_FUNCTION __attribute__((target("avx2,pclmul")))
#endif

namespace internal {

// How many bytes a scan compares per instruction. Every level gives the same
// answers; a wider one only needs a processor that has it.
enum class ScanLevel { portable, sse2, avx2 };

// The widest level this processor runs.
ScanLevel fastestScanLevel();
// Every level this processor runs, narrowest first.
QList<ScanLevel> supportedScanLevels();

} // namespace internal
