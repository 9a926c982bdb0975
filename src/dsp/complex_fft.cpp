#include "dsp/complex_fft.h"

#include "dsp/fft_copies.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <numbers>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The complex transforms have an AVX-512 path, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZANDREL_FFT_WIDE 1
#define ZANDREL_FFT_WIDE_FN __attribute__((target("avx512f,avx2,fma")))
#define ZANDREL_FFT_WIDE_INLINE inline __attribute__((always_inline, target("avx512f,avx2,fma")))
#else
#define ZANDREL_FFT_WIDE 0
#endif

namespace zandrel {

// FFTW's wisdom for the complex transforms, timed at build time
// (generate_fft_wisdom.cpp).
extern const char kFftWisdom[];

namespace {

// The kinds of transform planned; FFTW's forward sign is e^(-2 pi i nk/N),
// so ours (e^+) is its backward transform and our inverse its forward one.
enum class Kind { kForward, kInverse, kRealForward, kRealInverse };
constexpr size_t kKinds = 4;
constexpr size_t kMaxLog2 = 40;

// Plans by kind, log2 of the size and whether the arrays are aligned the way
// FFTW's SIMD code wants (plans made for aligned arrays may only run on such
// arrays). Filled once under the lock, then read without it.
std::array<std::atomic<fftwf_plan>, kKinds * kMaxLog2 * 2> gPlans{};
std::mutex gPlanningLock;

// std::has_single_bit without the library call it becomes on processors
// without POPCNT (the baseline this is built for).
constexpr bool PowerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool Aligned(const float* p) { return fftwf_alignment_of(const_cast<float*>(p)) == 0; }

// Scratch arrays for planning, with the layout and alignment of the arrays
// the plan will run on: a real array of n values, a split array whose
// imaginary part lies FftPlan::SplitOffset(n) floats after its real part, and
// two interleaved complex arrays of n values (always aligned).
struct PlanningArrays {
  PlanningArrays(size_t n, bool aligned) {
    // One float past an aligned block is misaligned for every SIMD width.
    const size_t skew = aligned ? 0 : 1;
    const size_t size = FftPlan::SplitOffset(n + 1) + 2 * FftPlan::SplitOffset(n) + 1;
    block = fftwf_alloc_real(size);
    std::fill(block, block + size, 0.0f);
    real = block + skew;
    splitRe = block + FftPlan::SplitOffset(n + 1) + skew;
    splitIm = splitRe + FftPlan::SplitOffset(n);
  }
  ~PlanningArrays() {
    fftwf_free(block);
    fftwf_free(interleavedIn);
    fftwf_free(interleavedOut);
  }
  PlanningArrays(const PlanningArrays&) = delete;
  PlanningArrays& operator=(const PlanningArrays&) = delete;
  void Interleaved(size_t n) {
    interleavedIn = fftwf_alloc_complex(n);
    interleavedOut = fftwf_alloc_complex(n);
    std::fill_n(&interleavedIn[0][0], 2 * n, 0.0f);
  }
  float* block = nullptr;
  float* real = nullptr;
  float* splitRe = nullptr;
  float* splitIm = nullptr;
  fftwf_complex* interleavedIn = nullptr;
  fftwf_complex* interleavedOut = nullptr;
};

// Called under the planning lock before the first plan of the process: every
// plan, of any kind, is then made with the same wisdom at hand.
void ImportBuildWisdom() {
  static bool imported = false;
  if (imported) return;
  imported = true;
  fftwf_import_wisdom_from_string(kFftWisdom);  // on failure the estimate plans alone
}

// Whether this processor runs the AVX-512 code of the complex transforms
// (their other code copies with the widest of SSE2 and AVX2 the processor
// runs: fft_copies.h). Decided on first use, not by a global set before
// main: a size planned before the answer was known would be planned for the
// wrong code.
bool Wide() {
#if ZANDREL_FFT_WIDE
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return wide;
#else
  return false;
#endif
}

// The complex transforms of n points that run the AVX-512 code: n a multiple
// of 16. Others interleave through fft_copies.h.
bool WideSize(size_t n) { return n % 16 == 0 && Wide(); }

// The radix R of the first step of a complex transform of n points that
// Transform takes over from FFTW: 1 (FFTW does it all), or for the AVX-512
// code at powers of two from 2^10 to 2^16 (the sizes whose plans are timed
// at build time) the radix that was fastest in bench/dsp_bench.cpp.
// generate_fft_wisdom.cpp times the same plans: keep the two in step.
size_t ComplexRadix(size_t n) {
  if (!WideSize(n) || !PowerOfTwo(n)) return 1;
  switch (std::countr_zero(n)) {
    case 10:
      return 4;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return 8;
    case 16:
      return 16;
    default:
      return 1;
  }
}

// The twiddle factors e^(+2 pi i q m / n) of that first step, q = 1 .. R - 1,
// m = 0 .. n / R - 1, in the order the AVX-512 code reads them: for each run
// of 16 m, for each q, 16 cosines then 16 sines. Computed in double precision
// and rounded once. One table per size (n (R - 1) / R complex values, 480 KB
// at 2^16), made under the planning lock with the size's first plan and kept
// for the life of the process.
std::array<std::atomic<const float*>, kMaxLog2> gTwiddles{};

const float* MakeTwiddles(size_t n, size_t radix) {
  // cos and sin of 2 pi j / n for j up to n / 8; the rest of the circle
  // follows from them exactly (n is a power of two, at least 16).
  const size_t eighth = n / 8, quarter = n / 4;
  std::vector<double> cosines(eighth + 1), sines(eighth + 1);
  for (size_t j = 0; j <= eighth; ++j) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
    cosines[j] = std::cos(angle);
    sines[j] = std::sin(angle);
  }
  auto unit = [&](size_t j, bool sine) {  // j < n
    const size_t r = j % quarter;
    double c = r <= eighth ? cosines[r] : sines[quarter - r];
    double s = r <= eighth ? sines[r] : cosines[quarter - r];
    for (size_t turn = j / quarter; turn > 0; --turn) {  // times i
      const double t = c;
      c = -s;
      s = t;
    }
    return static_cast<float>(sine ? s : c);
  };
  const size_t m = n / radix;
  auto* table = static_cast<float*>(::operator new((radix - 1) * 2 * m * sizeof(float), std::align_val_t{64}));
  float* t = table;
  for (size_t block = 0; block < m; block += 16) {
    for (size_t q = 1; q < radix; ++q) {
      for (const bool sine : {false, true}) {
        for (size_t l = 0; l < 16; ++l) *t++ = unit(q * (block + l), sine);
      }
    }
  }
  return table;
}

fftwf_plan MakePlan(Kind kind, size_t n, bool aligned) {
  ImportBuildWisdom();
  PlanningArrays scratch(n, aligned);
  float* a = scratch.real;
  float* b = scratch.splitRe;
  // A real transform's spectrum has n / 2 + 1 bins, laid out for that count.
  float* c = b + FftPlan::SplitOffset(n / 2 + 1);
  // Plans are chosen by FFTW's estimate, never by timing trial runs: a
  // measured plan takes up to a second per size on first use (the window
  // freezes, a fuzzer times out), and it differs with the machine's load, so
  // the same input would give results that differ in the last bits from one
  // run of the editor to the next. An estimated plan is the same every time;
  // for the complex transforms the estimate finds the plans timed at build
  // time in the imported wisdom.
  const unsigned flags = FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED);
  const int size = static_cast<int>(n);
  fftwf_iodim dim{size, 1, 1};
  switch (kind) {
    case Kind::kForward:  // e^+: FFTW's backward sign
    case Kind::kInverse: {
      // R transforms of n / R points, one after the other in one array.
      const size_t radix = ComplexRadix(n);
      const int m = static_cast<int>(n / radix);
      // A radix above 1 comes only with a power of two from 2^10 to 2^16: the
      // bound is for the compiler, which cannot see that n is never 0 here.
      const size_t log2 = static_cast<size_t>(std::countr_zero(n));
      if (radix > 1 && log2 < gTwiddles.size() && gTwiddles[log2].load(std::memory_order_relaxed) == nullptr)
        gTwiddles[log2].store(MakeTwiddles(n, radix), std::memory_order_release);
      scratch.Interleaved(n);
      return fftwf_plan_many_dft(1, &m, static_cast<int>(radix), scratch.interleavedIn, nullptr, 1, m,
                                 scratch.interleavedOut, nullptr, 1, m,
                                 kind == Kind::kForward ? FFTW_BACKWARD : FFTW_FORWARD,
                                 FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    case Kind::kRealForward:  // real a -> bins (b, c)
      return fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, a, b, c, flags);
    case Kind::kRealInverse:  // bins (b, c) -> real a; destroys the bins
      return fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, b, c, a, flags);
  }
  return nullptr;
}

// Kept plans of sizes that are not powers of two (FftPlan only), by kind,
// size and alignment; read and written under the planning lock. Never
// destroyed: the plans live as long as the process, and a map torn down at
// exit would leave them unreachable while other threads may still plan.
std::map<std::tuple<int, size_t, bool>, fftwf_plan>& gOtherPlans = *new std::map<std::tuple<int, size_t, bool>, fftwf_plan>;

// The kept plan for |kind| at size n (at least 2).
fftwf_plan PlanFor(Kind kind, size_t n, bool aligned) {
  if (!PowerOfTwo(n) || std::countr_zero(n) >= static_cast<int>(kMaxLog2)) {
    const std::lock_guard<std::mutex> lock(gPlanningLock);
    fftwf_plan& plan = gOtherPlans[{static_cast<int>(kind), n, aligned}];
    if (plan == nullptr) plan = MakePlan(kind, n, aligned);
    return plan;
  }
  const size_t slot = (static_cast<size_t>(kind) * kMaxLog2 + static_cast<size_t>(std::countr_zero(n))) * 2 +
                      (aligned ? 1 : 0);
  if (fftwf_plan plan = gPlans[slot].load(std::memory_order_acquire)) return plan;
  const std::lock_guard<std::mutex> lock(gPlanningLock);
  fftwf_plan plan = gPlans[slot].load(std::memory_order_relaxed);
  if (plan == nullptr) {
    plan = MakePlan(kind, n, aligned);
    gPlans[slot].store(plan, std::memory_order_release);
  }
  return plan;
}

void Scale(float* v, size_t n, float factor) {
  for (size_t i = 0; i < n; ++i) v[i] *= factor;
}

// True when im lies where a kept plan expects it: |offset| floats after re.
bool Standard(const float* re, const float* im, size_t offset) {
  return reinterpret_cast<uintptr_t>(im) - reinterpret_cast<uintptr_t>(re) == offset * sizeof(float);
}

// A per-thread split array in the standard layout, for arrays laid out
// otherwise; it grows to the largest size the thread has used.
struct SplitScratch {
  std::vector<float> block;
  float* re = nullptr;
  float* im = nullptr;
  void Reserve(size_t count) {
    const size_t offset = FftPlan::SplitOffset(count);
    if (block.size() < 2 * offset) block.resize(2 * offset);
    re = block.data();
    im = re + offset;
  }
};
thread_local SplitScratch tScratch;

// Two aligned interleaved complex arrays per thread, the input and output of
// the complex plans; they grow to the largest size the thread has used.
// Aligned to 64 bytes, a cache line and an AVX-512 vector (FFTW's own
// alignment is at most that). The arrays are plain pointers, so that each
// call reaches them without the check for first use that a thread_local
// object with a destructor costs; they are freed at the thread's exit by a
// second object made when they are first allocated.
struct InterleavedScratch {
  float* in = nullptr;
  float* out = nullptr;
  size_t capacity = 0;
  void Reserve(size_t n) {
    if (n > capacity) Grow(n);
  }
  void Grow(size_t n);
};
thread_local InterleavedScratch tInterleaved;

void FreeAligned(float* p) { ::operator delete(p, std::align_val_t{64}); }

struct InterleavedScratchOwner {
  ~InterleavedScratchOwner() {
    FreeAligned(tInterleaved.in);
    FreeAligned(tInterleaved.out);
    tInterleaved = {};
  }
};

void InterleavedScratch::Grow(size_t n) {
  thread_local InterleavedScratchOwner owner;
  (void)owner;
  FreeAligned(in);
  FreeAligned(out);
  in = out = nullptr;
  capacity = 0;
  in = static_cast<float*>(::operator new(2 * n * sizeof(float), std::align_val_t{64}));
  out = static_cast<float*>(::operator new(2 * n * sizeof(float), std::align_val_t{64}));
  capacity = n;
}

#if ZANDREL_FFT_WIDE

// --- The AVX-512 code of the complex transforms ---
//
// A complex transform of n = R M points is split the way FFTW would split it
// (decimation in frequency): with x_p[m] = x[m + p M] and w = e^(+2 pi i / n),
//   y_q[m] = w^(q m) * sum_p x_p[m] e^(+2 pi i p q / R),   q = 0 .. R - 1,
//   X[R k + q] = sum_m y_q[m] e^(+2 pi i m k / M)
// (the inverse conjugates every exponent). The first line is computed while
// the caller's split arrays are read and interleaved, FFTW computes the R
// transforms of M points of the second in one plan, and their results are
// transposed into X while they are split back. FFTW's planner has no such
// plan: at 2^12 to 2^16 points its fastest plan for one transform takes from
// 1.4 to over 2 times as long as its plan for R transforms of n / R points
// (measured on the processors this was tuned on), and the step adds little
// to the copying it rides on. The arithmetic of every value is the same
// whatever vector lane it falls in, so the results do not depend on where
// the caller's arrays lie.

// cos(2 pi j / 16) and sin(2 pi j / 16) for j = 0 .. 7: the constants of
// the DFTs of 2, 4, 8 and 16 points.
constexpr double kCos16[5] = {1.0, 0.92387953251128675613, 0.70710678118654752440, 0.38268343236508977173, 0.0};
constexpr double Cos16(int j) { return j <= 4 ? kCos16[j] : -kCos16[8 - j]; }
constexpr double Sin16(int j) { return j <= 4 ? kCos16[4 - j] : kCos16[j - 4]; }

// The DFT of R points with kernel e^(Sign 2 pi i p q / R), on vectors of
// split values: x[p] in, x[q] out (radix 2, decimation in time).
template <int R, int Sign>
ZANDREL_FFT_WIDE_INLINE void WideDft(__m512* xr, __m512* xi) {
  if constexpr (R == 2) {
    const __m512 ar = xr[0], ai = xi[0];
    xr[0] = _mm512_add_ps(ar, xr[1]);
    xi[0] = _mm512_add_ps(ai, xi[1]);
    xr[1] = _mm512_sub_ps(ar, xr[1]);
    xi[1] = _mm512_sub_ps(ai, xi[1]);
  } else if constexpr (R > 2) {
    constexpr int H = R / 2;
    __m512 er[H], ei[H], orr[H], oi[H];
    for (int j = 0; j < H; ++j) {
      er[j] = xr[2 * j];
      ei[j] = xi[2 * j];
      orr[j] = xr[2 * j + 1];
      oi[j] = xi[2 * j + 1];
    }
    WideDft<H, Sign>(er, ei);
    WideDft<H, Sign>(orr, oi);
#pragma GCC unroll 8
    for (int q = 0; q < H; ++q) {
      // t = e^(Sign 2 pi i q / R) * o[q]
      const int j = q * (16 / R);
      const __m512 c = _mm512_set1_ps(static_cast<float>(Cos16(j)));
      const __m512 sn = _mm512_set1_ps(static_cast<float>(Sign * Sin16(j)));
      __m512 tr, ti;
      if (j == 0) {
        tr = orr[q];
        ti = oi[q];
      } else if (j == 4) {  // times Sign i
        tr = Sign > 0 ? _mm512_sub_ps(_mm512_setzero_ps(), oi[q]) : oi[q];
        ti = Sign > 0 ? orr[q] : _mm512_sub_ps(_mm512_setzero_ps(), orr[q]);
      } else {
        tr = _mm512_fmsub_ps(c, orr[q], _mm512_mul_ps(sn, oi[q]));
        ti = _mm512_fmadd_ps(c, oi[q], _mm512_mul_ps(sn, orr[q]));
      }
      xr[q] = _mm512_add_ps(er[q], tr);
      xi[q] = _mm512_add_ps(ei[q], ti);
      xr[q + H] = _mm512_sub_ps(er[q], tr);
      xi[q + H] = _mm512_sub_ps(ei[q], ti);
    }
  }
}

// Reads re and im (any alignment) and writes the R interleaved blocks y_q
// of M = n / R values each to x (64-byte aligned), with the step above.
template <int R, bool Inverse>
ZANDREL_FFT_WIDE_FN void WideInterleave(const float* re, const float* im, float* x, size_t n, const float* twiddles) {
  constexpr int Sign = Inverse ? -1 : 1;
  const size_t m = n / R;
  const __m512i lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  const float* w = twiddles;
  for (size_t i = 0; i < m; i += 16) {
    __m512 xr[R], xi[R];
#pragma GCC unroll 16
    for (int p = 0; p < R; ++p) {
      xr[p] = _mm512_loadu_ps(re + i + p * m);
      xi[p] = _mm512_loadu_ps(im + i + p * m);
    }
    WideDft<R, Sign>(xr, xi);
#pragma GCC unroll 16
    for (int q = 1; q < R; ++q) {  // times w^(q m), conjugated for the inverse
      const __m512 c = _mm512_load_ps(w), sn = _mm512_load_ps(w + 16);
      w += 32;
      const __m512 a = xr[q], b = xi[q];
      xr[q] = Inverse ? _mm512_fmadd_ps(a, c, _mm512_mul_ps(b, sn)) : _mm512_fmsub_ps(a, c, _mm512_mul_ps(b, sn));
      xi[q] = Inverse ? _mm512_fmsub_ps(b, c, _mm512_mul_ps(a, sn)) : _mm512_fmadd_ps(b, c, _mm512_mul_ps(a, sn));
    }
#pragma GCC unroll 16
    for (int q = 0; q < R; ++q) {
      float* const y = x + 2 * (q * m + i);
      _mm512_store_ps(y, _mm512_permutex2var_ps(xr[q], lo, xi[q]));
      _mm512_store_ps(y + 16, _mm512_permutex2var_ps(xr[q], hi, xi[q]));
    }
  }
}

// Stores a run of vectors of 16 floats to consecutive places from p on.
// With |Aligned|, the stores are aligned (masked at the two ends), each
// vector shifted into place: a store that straddles two cache lines costs
// twice as much once the arrays outgrow the L1 cache. While they fit, the
// shift costs more than it saves.
template <bool Aligned>
struct WideWriter;

template <>
struct WideWriter<false> {
  float* p;
  explicit WideWriter(float* at) : p(at) {}
  ZANDREL_FFT_WIDE_INLINE void Put(__m512 v) {
    _mm512_storeu_ps(p, v);
    p += 16;
  }
  void Finish() {}
};

template <>
struct WideWriter<true> {
  float* line;  // the 64-byte line p lies in
  size_t lead;  // floats from |line| to p
  __m512i shift;
  __m512 last;
  __mmask16 mask;

  ZANDREL_FFT_WIDE_FN explicit WideWriter(float* p)
      : line(p - (reinterpret_cast<uintptr_t>(p) & 63) / sizeof(float)),
        lead(static_cast<size_t>(p - line)),
        last(_mm512_setzero_ps()),
        mask(static_cast<__mmask16>(0xFFFFu << lead)) {
    // Lane l of a stored line: the vector before's lane 16 - lead + l, then
    // this vector's lanes from 0.
    alignas(64) int32_t index[16];
    for (size_t l = 0; l < 16; ++l) index[l] = static_cast<int32_t>(l < lead ? 16 - lead + l : 16 + l - lead);
    shift = _mm512_load_si512(index);
  }
  ZANDREL_FFT_WIDE_INLINE void Put(__m512 v) {
    _mm512_mask_store_ps(line, mask, _mm512_permutex2var_ps(last, shift, v));
    mask = 0xFFFF;
    last = v;
    line += 16;
  }
  ZANDREL_FFT_WIDE_INLINE void Finish() {
    if (lead > 0)
      _mm512_mask_store_ps(line, static_cast<__mmask16>((1u << lead) - 1), _mm512_permutex2var_ps(last, shift, last));
  }
};

// Index vectors that merge groups of |unit| floats of two vectors a and b
// (lane indices 0 .. 15 for a, 16 .. 31 for b): a's group g, then b's group
// g, for the first (half 0) or last (half 1) groups of each.
constexpr std::array<int32_t, 16> MergeIndex(int unit, int half) {
  std::array<int32_t, 16> index{};
  for (int l = 0; l < 16; ++l) {
    const int group = l / (2 * unit) + half * (8 / unit), within = l % (2 * unit);
    index[l] = within < unit ? group * unit + within : 16 + group * unit + within - unit;
  }
  return index;
}
constexpr std::array<int32_t, 16> kMerge2Lo = MergeIndex(2, 0), kMerge2Hi = MergeIndex(2, 1);
constexpr std::array<int32_t, 16> kMerge4Lo = MergeIndex(4, 0), kMerge4Hi = MergeIndex(4, 1);
constexpr std::array<int32_t, 16> kMerge8Lo = MergeIndex(8, 0), kMerge8Hi = MergeIndex(8, 1);

// One step of the transposition in WideDeinterleave. Each of the Count
// vectors holds, for a group of blocks q and a run of values k, the values
// of that group for each k in turn; vector g * Blocks + b holds group g, run
// b. Groups 2g and 2g + 1 are merged into group g of twice as many blocks,
// run b splitting into runs 2b and 2b + 1 of half as many values.
template <int Count, int Blocks>
ZANDREL_FFT_WIDE_INLINE void WideMerge(__m512* v, __m512i lo, __m512i hi) {
  __m512 merged[Count];
#pragma GCC unroll 16
  for (int g = 0; g < Count / Blocks / 2; ++g) {
#pragma GCC unroll 16
    for (int b = 0; b < Blocks; ++b) {
      const __m512 a = v[2 * g * Blocks + b], c = v[(2 * g + 1) * Blocks + b];
      merged[2 * g * Blocks + 2 * b] = _mm512_permutex2var_ps(a, lo, c);
      merged[2 * g * Blocks + 2 * b + 1] = _mm512_permutex2var_ps(a, hi, c);
    }
  }
#pragma GCC unroll 16
  for (int j = 0; j < Count; ++j) v[j] = merged[j];
}

// Reads the R blocks Y_q of n / R interleaved values at y (64-byte aligned)
// and writes re[R k + q] = scale Re Y_q[k], im likewise (any alignment).
template <int R, bool Aligned>
ZANDREL_FFT_WIDE_FN void WideDeinterleave(const float* y, float* re, float* im, size_t n, float scale) {
  const size_t m = n / R;
  const __m512 s = _mm512_set1_ps(scale);
  WideWriter<Aligned> outRe(re), outIm(im);
  if constexpr (R == 1) {
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    for (size_t i = 0; i < n; i += 16) {
      const __m512 a = _mm512_load_ps(y + 2 * i), b = _mm512_load_ps(y + 2 * i + 16);
      outRe.Put(_mm512_mul_ps(_mm512_permutex2var_ps(a, even, b), s));
      outIm.Put(_mm512_mul_ps(_mm512_permutex2var_ps(a, odd, b), s));
    }
  } else {
    // Per 8 values k of each block: first the real parts of blocks 2g and
    // 2g + 1 side by side (k by k), and the imaginary parts; then pairs of
    // those merged into groups of 4, 8, 16 blocks until each vector holds
    // whole rows R k .. R k + R - 1, in order.
    const __m512i re1 = _mm512_setr_epi32(0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30);
    const __m512i im1 = _mm512_setr_epi32(1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31);
    const __m512i lo2 = _mm512_loadu_si512(kMerge2Lo.data()), hi2 = _mm512_loadu_si512(kMerge2Hi.data());
    const __m512i lo4 = _mm512_loadu_si512(kMerge4Lo.data()), hi4 = _mm512_loadu_si512(kMerge4Hi.data());
    const __m512i lo8 = _mm512_loadu_si512(kMerge8Lo.data()), hi8 = _mm512_loadu_si512(kMerge8Hi.data());
    constexpr int kHalf = R / 2;
    for (size_t k = 0; k < m; k += 8) {
      __m512 vr[kHalf], vi[kHalf];
#pragma GCC unroll 8
      for (int g = 0; g < kHalf; ++g) {
        const __m512 a = _mm512_load_ps(y + 2 * (2 * g * m + k)), b = _mm512_load_ps(y + 2 * ((2 * g + 1) * m + k));
        vr[g] = _mm512_permutex2var_ps(a, re1, b);
        vi[g] = _mm512_permutex2var_ps(a, im1, b);
      }
      if constexpr (kHalf >= 2) {
        WideMerge<kHalf, 1>(vr, lo2, hi2);
        WideMerge<kHalf, 1>(vi, lo2, hi2);
      }
      if constexpr (kHalf >= 4) {
        WideMerge<kHalf, 2>(vr, lo4, hi4);
        WideMerge<kHalf, 2>(vi, lo4, hi4);
      }
      if constexpr (kHalf >= 8) {
        WideMerge<kHalf, 4>(vr, lo8, hi8);
        WideMerge<kHalf, 4>(vi, lo8, hi8);
      }
#pragma GCC unroll 8
      for (int j = 0; j < kHalf; ++j) outRe.Put(_mm512_mul_ps(vr[j], s));
#pragma GCC unroll 8
      for (int j = 0; j < kHalf; ++j) outIm.Put(_mm512_mul_ps(vi[j], s));
    }
  }
  outRe.Finish();
  outIm.Finish();
}

template <int R>
void WideTransformRadix(float* re, float* im, size_t n, bool inverse, fftwf_plan plan, const float* twiddles,
                        float* in, float* out) {
  if (inverse)
    WideInterleave<R, true>(re, im, in, n, twiddles);
  else
    WideInterleave<R, false>(re, im, in, n, twiddles);
  fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(in), reinterpret_cast<fftwf_complex*>(out));
  // While the caller's arrays and the thread's two (16 n bytes) fit in the L1
  // cache, stores across cache lines cost less than shifting the vectors.
  const float scale = inverse ? 1.0f / static_cast<float>(n) : 1.0f;
  if (n <= 1024)
    WideDeinterleave<R, false>(out, re, im, n, scale);
  else
    WideDeinterleave<R, true>(out, re, im, n, scale);
}

#endif  // ZANDREL_FFT_WIDE

// The complex transform of the n values at re and im, wherever they lie.
// FFTW's split-array code is several times slower than its interleaved code
// (its SIMD kernels want real and imaginary parts side by side), and a kept
// split plan only runs on arrays whose parts lie as far apart as when it was
// planned; so the values are interleaved into the thread's aligned array,
// transformed out of place and split back, the inverse's 1/N scaling done on
// the way, eight values at a time with AVX2, four with SSE2 (the same bits
// either way). On processors with AVX-512 the copies are made 16 values at a
// time, and at the larger sizes they also take the first step of the
// transform (see WideInterleave). The plan, the code and the arrays it runs
// on are the same whatever the caller's layout and alignment, and so are the
// results, bit for bit.
void Transform(float* re, float* im, size_t n, bool inverse, fftwf_plan plan) {
  tInterleaved.Reserve(n);
  float* const in = tInterleaved.in;
  float* const out = tInterleaved.out;
#if ZANDREL_FFT_WIDE
  if (WideSize(n)) {
    const size_t radix = ComplexRadix(n);
    // Made with the plan, before it was published.
    const float* const twiddles =
        radix > 1 ? gTwiddles[std::countr_zero(n)].load(std::memory_order_acquire) : nullptr;
    switch (radix) {
      case 4:
        return WideTransformRadix<4>(re, im, n, inverse, plan, twiddles, in, out);
      case 8:
        return WideTransformRadix<8>(re, im, n, inverse, plan, twiddles, in, out);
      case 16:
        return WideTransformRadix<16>(re, im, n, inverse, plan, twiddles, in, out);
      default:
        return WideTransformRadix<1>(re, im, n, inverse, plan, twiddles, in, out);
    }
  }
#endif
  const fft_copies::Code copies = fft_copies::Best();
  fft_copies::Interleave(copies, re, im, in, n);
  fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(in), reinterpret_cast<fftwf_complex*>(out));
  fft_copies::Deinterleave(copies, out, re, im, n, inverse ? 1.0f / static_cast<float>(n) : 1.0f);
}

fftwf_plan ComplexPlan(size_t n, bool inverse) { return PlanFor(inverse ? Kind::kInverse : Kind::kForward, n, true); }

}  // namespace

bool ComplexFFT(std::vector<float>& re, std::vector<float>& im, bool inverse) {
  const size_t n = re.size();
  if (im.size() != n) return false;
  if (n < 2) return true;
  if (!PowerOfTwo(n) || std::countr_zero(n) >= static_cast<int>(kMaxLog2)) return false;
  Transform(re.data(), im.data(), n, inverse, ComplexPlan(n, inverse));
  return true;
}

FftPlan::FftPlan(size_t n) {
  if (n >= 2 && n <= (size_t{1} << 30)) n_ = n;
}

fftwf_plan FftPlan::Plan(int kind, bool aligned) const {
  fftwf_plan& plan = plans_[static_cast<size_t>(kind) * 2 + (aligned ? 1 : 0)];
  if (plan == nullptr) plan = PlanFor(static_cast<Kind>(kind), n_, aligned);
  return plan;
}

void FftPlan::Complex(float* re, float* im, bool inverse) const {
  if (!Valid()) return;
  Transform(re, im, n_, inverse, Plan(static_cast<int>(inverse ? Kind::kInverse : Kind::kForward), true));
}

void FftPlan::RealForward(const float* in, float* outRe, float* outIm) const {
  if (!Valid()) return;
  const size_t bins = Bins();
  float* re = outRe;
  float* im = outIm;
  if (!Standard(outRe, outIm, SplitOffset(bins))) {
    tScratch.Reserve(bins);
    re = tScratch.re;
    im = tScratch.im;
  }
  const bool aligned = Aligned(in) && Aligned(re) && Aligned(im);
  // The input is only read: FFTW's out-of-place real transforms keep it.
  fftwf_execute_split_dft_r2c(Plan(static_cast<int>(Kind::kRealForward), aligned), const_cast<float*>(in), re, im);
  // FFTW's e^- spectrum is the conjugate of ours.
  for (size_t k = 0; k < bins; ++k) outIm[k] = -im[k];
  if (re != outRe) std::copy(re, re + bins, outRe);
}

void FftPlan::RealInverse(const float* re, const float* im, float* out) {
  if (!Valid()) return;
  const size_t bins = Bins();
  const size_t offset = SplitOffset(bins);
  scratch_.resize(2 * offset);
  float* const scratchRe = scratch_.data();
  float* const scratchIm = scratchRe + offset;
  // Our inverse kernel e^- applied to Y equals FFTW's e^+ kernel applied to
  // conj(Y), whose real part is the same for a conjugate-symmetric spectrum.
  // The copy also keeps the bins: FFTW's complex-to-real transform destroys
  // its input.
  std::copy(re, re + bins, scratchRe);
  for (size_t k = 0; k < bins; ++k) scratchIm[k] = -im[k];
  const bool aligned = Aligned(scratchRe) && Aligned(scratchIm) && Aligned(out);
  fftwf_execute_split_dft_c2r(Plan(static_cast<int>(Kind::kRealInverse), aligned), scratchRe, scratchIm, out);
  Scale(out, n_, 1.0f / static_cast<float>(n_));
}

}  // namespace zandrel

#if ZANDREL_FFT_WIDE
#undef ZANDREL_FFT_WIDE_FN
#undef ZANDREL_FFT_WIDE_INLINE
#endif
#undef ZANDREL_FFT_WIDE
