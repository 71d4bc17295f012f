#pragma once

// The C run-time library's pseudo-random generator as the system's run time has it: a linear
// congruential generator that starts from seed 1, so that an unseeded program draws the same
// sequence on every run.

namespace velarion::win32 {

inline constexpr int kCrtRandMax = 0x7FFF;
int CrtRand();
void CrtSrand(unsigned seed);

}  // namespace velarion::win32
