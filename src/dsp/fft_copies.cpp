/*
 * Copies complex values between split re/im arrays and one interleaved array, in three widths of
 * loop that give the same bits. Interleave and Deinterleave run the widest loop the chosen code
 * allows, pass the rest to the SSE2 loop, and let the plain loop finish the tail. Each vector loop
 * returns how many values it handled, so the next loop starts there. Supported checks the
 * processor at run time, and Best caches the widest code it runs.
 */
#include "dsp/fft_copies.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The AVX2 code is compiled for its own functions and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZANDREL_FFT_COPIES_AVX2 1
// The target attribute compiles AVX2 intrinsics in these functions only, so the rest of the file
// runs on any x86-64 processor; callers must pass kAvx2 only where Supported says so.
#define ZANDREL_FFT_COPIES_AVX2_FN __attribute__((target("avx2")))
#else
#define ZANDREL_FFT_COPIES_AVX2 0
#endif

namespace zandrel::fft_copies {

namespace {

// Plain copies of the values from |i| on: the whole of a copy, or the few
// values after the last full vector.
void InterleavePlain(const float* re, const float* im, float* x, size_t i, size_t n) {
  for (; i < n; ++i) {
    x[2 * i] = re[i];
    x[2 * i + 1] = im[i];
  }
}

void DeinterleavePlain(const float* x, float* re, float* im, size_t i, size_t n, float scale) {
  for (; i < n; ++i) {
    re[i] = x[2 * i] * scale;
    im[i] = x[2 * i + 1] * scale;
  }
}

#if defined(__SSE2__)
size_t InterleaveSse2(const float* re, const float* im, float* x, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 r = _mm_loadu_ps(re + i);
    const __m128 m = _mm_loadu_ps(im + i);
    // The stores into x are aligned, so x must be 16-byte aligned here; re and im are read
    // unaligned.
    _mm_store_ps(x + 2 * i, _mm_unpacklo_ps(r, m));
    _mm_store_ps(x + 2 * i + 4, _mm_unpackhi_ps(r, m));
  }
  return i;
}

size_t DeinterleaveSse2(const float* x, float* re, float* im, size_t n, float scale) {
  size_t i = 0;
  const __m128 s = _mm_set1_ps(scale);
  for (; i + 4 <= n; i += 4) {
    const __m128 a = _mm_load_ps(x + 2 * i);
    const __m128 b = _mm_load_ps(x + 2 * i + 4);
    _mm_storeu_ps(re + i, _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), s));
    _mm_storeu_ps(im + i, _mm_mul_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), s));
  }
  return i;
}
#endif

#if ZANDREL_FFT_COPIES_AVX2
// The unpacks and shuffles of eight values work within each half of a
// vector; a permutation of the halves (or of 64-bit pairs) puts the result
// in order.
ZANDREL_FFT_COPIES_AVX2_FN size_t InterleaveAvx2(const float* re, const float* im, float* x, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 r = _mm256_loadu_ps(re + i), m = _mm256_loadu_ps(im + i);
    const __m256 lo = _mm256_unpacklo_ps(r, m);  // values 0, 1 | 4, 5
    const __m256 hi = _mm256_unpackhi_ps(r, m);  // values 2, 3 | 6, 7
    // 0x20 joins the low halves of lo and hi (values 0 to 3 interleaved), 0x31 the high halves
    // (values 4 to 7).
    _mm256_store_ps(x + 2 * i, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_store_ps(x + 2 * i + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return i;
}

ZANDREL_FFT_COPIES_AVX2_FN size_t DeinterleaveAvx2(const float* x, float* re, float* im, size_t n, float scale) {
  size_t i = 0;
  const __m256 s = _mm256_set1_ps(scale);
  for (; i + 8 <= n; i += 8) {
    const __m256 a = _mm256_load_ps(x + 2 * i), b = _mm256_load_ps(x + 2 * i + 8);
    // Values 0, 1, 4, 5 | 2, 3, 6, 7 of each part.
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 m = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    // The shuffles leave pairs (0,1), (4,5), (2,3), (6,7); taking 64-bit pairs 0, 2, 1, 3 restores
    // 0 to 7.
    constexpr int kPairsInOrder = _MM_SHUFFLE(3, 1, 2, 0);
    _mm256_storeu_ps(re + i,
                     _mm256_mul_ps(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), kPairsInOrder)), s));
    _mm256_storeu_ps(im + i,
                     _mm256_mul_ps(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), kPairsInOrder)), s));
  }
  return i;
}
#endif

}  // namespace

bool Supported(Code code) {
  switch (code) {
    case Code::kPlain:
      return true;
    case Code::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Code::kAvx2:
#if ZANDREL_FFT_COPIES_AVX2
    {
      // The static is set once, on the first call, and the language makes that initialisation
      // thread-safe; __builtin_cpu_init fills in the CPU data that __builtin_cpu_supports reads.
      static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
      }();
      return avx2;
    }
#else
      return false;
#endif
  }
  // Reached only for a value outside the enum.
  return false;
}

Code Best() {
  // Probed once per process; later calls return the cached choice.
  static const Code best = Supported(Code::kAvx2) ? Code::kAvx2 : Supported(Code::kSse2) ? Code::kSse2 : Code::kPlain;
  return best;
}

void Interleave(Code code, const float* re, const float* im, float* x, size_t n) {
  size_t done = 0;
#if ZANDREL_FFT_COPIES_AVX2
  if (code == Code::kAvx2) done = InterleaveAvx2(re, im, x, n);
#endif
#if defined(__SSE2__)
  // For n = 21 with kAvx2, the AVX2 loop does 16, SSE2 does 4 more from there (done = 20), and the
  // plain loop does the last one. Because the AVX2 count is a multiple of 8, x + 2 * done stays
  // aligned.
  if (code != Code::kPlain) done += InterleaveSse2(re + done, im + done, x + 2 * done, n - done);
#endif
  // The plain loop takes absolute indices, so it starts at done without offsetting the pointers.
  InterleavePlain(re, im, x, done, n);
}

void Deinterleave(Code code, const float* x, float* re, float* im, size_t n, float scale) {
  size_t done = 0;
#if ZANDREL_FFT_COPIES_AVX2
  if (code == Code::kAvx2) done = DeinterleaveAvx2(x, re, im, n, scale);
#endif
#if defined(__SSE2__)
  if (code != Code::kPlain) done += DeinterleaveSse2(x + 2 * done, re + done, im + done, n - done, scale);
#endif
  DeinterleavePlain(x, re, im, done, n, scale);
}

}  // namespace zandrel::fft_copies

#undef ZANDREL_FFT_COPIES_AVX2
#undef ZANDREL_FFT_COPIES_AVX2_FN
