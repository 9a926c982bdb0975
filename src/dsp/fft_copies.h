// The copies between split complex arrays (real and imaginary parts apart)
// and the interleaved arrays FFTW's fastest plans run on, for ComplexFFT.
// Each copy is exact (the inverse's scaling is one multiplication per
// value), so every code below gives the same bits; they differ only in how
// many values they move at a time. Free of FFTW, so that each code can be
// checked against the plain one on any processor that runs it.
#pragma once

#include <cstddef>

namespace zandrel::fft_copies {

enum class Code {
  kPlain,  // one value at a time
  kSse2,   // four
  kAvx2,   // eight
};

// Whether this processor runs |code|.
bool Supported(Code code);
// The widest code this processor runs.
Code Best();

// (re[i], im[i]) -> x[2i], x[2i + 1] for i < n, with a |code| this
// processor runs. x is aligned to 32 bytes; re and im may lie anywhere.
void Interleave(Code code, const float* re, const float* im, float* x, size_t n);
// The reverse, each value multiplied by |scale| (a product with 1 is exact).
void Deinterleave(Code code, const float* x, float* re, float* im, size_t n, float scale);

}  // namespace zandrel::fft_copies
