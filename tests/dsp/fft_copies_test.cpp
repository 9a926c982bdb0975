#include "dsp/fft_copies.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace zandrel::fft_copies {
namespace {

constexpr Code kCodes[] = {Code::kPlain, Code::kSse2, Code::kAvx2};
constexpr float kMark = -777.25f;

// A 64-byte aligned block of floats, filled with kMark.
struct AlignedBlock {
  explicit AlignedBlock(size_t n) : size(n), data(static_cast<float*>(::operator new(n * sizeof(float), std::align_val_t{64}))) {
    for (size_t i = 0; i < n; ++i) data[i] = kMark;
  }
  ~AlignedBlock() { ::operator delete(data, std::align_val_t{64}); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
  size_t size;
  float* data;
};

// Values that each name their place: one out of place is seen at once.
std::vector<float> Ramp(size_t n, float step, float start) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

TEST(FftCopiesTest, TheWidestCodeIsOneThisProcessorRuns) {
  EXPECT_TRUE(Supported(Best()));
  EXPECT_TRUE(Supported(Code::kPlain));
}

TEST(FftCopiesTest, EveryCodeCopiesEveryValueBothWaysAndNothingElse) {
  // Lengths around each vector width leave a tail for the narrower code;
  // the split arrays start at every offset within a vector of eight.
  constexpr size_t kGuard = 16;
  for (const Code code : kCodes) {
    if (!Supported(code)) continue;
    for (const size_t n : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 256u, 1029u}) {
      const std::vector<float> re0 = Ramp(n, 0.5f, 0.25f), im0 = Ramp(n, -0.75f, -0.125f);
      for (size_t skew = 0; skew < 8; ++skew) {
        SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(code) << ", " << n << " values, skew " << skew);
        AlignedBlock x(2 * n + kGuard);
        std::vector<float> split(2 * n + 3 * kGuard + 2 * skew, kMark);
        float* const re = split.data() + kGuard + skew;
        float* const im = re + n + kGuard + skew;
        std::memcpy(re, re0.data(), n * sizeof(float));
        std::memcpy(im, im0.data(), n * sizeof(float));

        Interleave(code, re, im, x.data, n);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(x.data[2 * i], re0[i]) << i;
          ASSERT_EQ(x.data[2 * i + 1], im0[i]) << i;
        }
        for (size_t g = 0; g < kGuard; ++g) ASSERT_EQ(x.data[2 * n + g], kMark) << "after, " << g;

        // Back, scaled as the inverse transform scales, over the values.
        const float scale = 1.0f / static_cast<float>(n + 1);
        for (size_t i = 0; i < 2 * n; ++i) x.data[i] = x.data[i] * 3.0f + 0.5f;
        Deinterleave(code, x.data, re, im, n, scale);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(re[i], (re0[i] * 3.0f + 0.5f) * scale) << i;
          ASSERT_EQ(im[i], (im0[i] * 3.0f + 0.5f) * scale) << i;
        }
        for (const float* part : {re, im})
          for (size_t g = 1; g <= kGuard; ++g) {
            ASSERT_EQ(part[-static_cast<std::ptrdiff_t>(g)], kMark) << "before, " << g;
            ASSERT_EQ(part[n - 1 + g], kMark) << "after, " << g;
          }
      }
    }
  }
}

}  // namespace
}  // namespace zandrel::fft_copies
