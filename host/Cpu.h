// What the processor offers the scanning code: one look at its features, taken once and
// shared by every scanner (the line reader's and the matcher's vector code).
#pragma once

namespace Cpu {

// True when the processor has AVX2, BMI1 and POPCNT, which every vector scanner needs.
bool hasVectorScan();

} // namespace Cpu
