// The waveform's peak cache: per bucket of `bucketSize` frames, the minimum
// and maximum of channel 0 (clamped through 0) and the bucket's first sample,
// each as -1..1 x 32767 truncated toward zero. Bucket k covers frames
// [k x bucketSize, (k + 1) x bucketSize) and the drawing looks entries up by
// that index.
//
// Holding one entry per bucket would cost six bytes per frame at the finest
// zoom (about 1 GB for an hour of audio) and a full pass over the file for
// every zoom step. Instead the cache keeps a fixed summary of 64-frame blocks,
// built once per change of the audio, and computes the entries of any bucket
// size from it on demand; the entries are exactly those of the full table.
// Above the blocks sit coarser levels, each summarising 16 entries of the
// one below, so that a bucket of a whole hour's column (some 100000 frames)
// reads a few dozen summaries rather than some 1500 blocks.
//
// Building the summary is a pass over the whole file: a third of a second
// and more for an hour of audio. After an edit of a long file the pass runs
// on a thread of its own (RebuildInBackground) while the window goes on:
// until it has finished the entries come from the summary of the audio
// before the edit (read only as far as the audio now reaches), and Install()
// then takes the new one on the window's thread. The owner stops a pass
// under way (StopBackground) before anything changes the audio it reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "document/wav_loader.h"

namespace zandrel {

struct PeakEntry {
  int16_t min = 0;    // never above 0
  int16_t max = 0;    // never below 0
  int16_t first = 0;  // the bucket's first sample
  bool operator==(const PeakEntry&) const = default;
};

// Channel 0 of |frame| as -1..1: 8-bit (v - 128) / 128, 16-bit v / 32768,
// 24-bit v / 8388608, 32-bit float when the tag says so, else v / 2^31; 0 for
// other depths and for frames outside the audio.
double SampleAtFrame(const CWavLoader& audio, int64_t frame);

class PeakCache {
 public:
  static constexpr int64_t kBlock = 64;
  // Entries of one level summarised by one entry of the level above.
  static constexpr int64_t kFanOut = 16;

  // Files from this many frames on are read again off the caller's thread by
  // RebuildInBackground; shorter ones take less than a few milliseconds.
  static constexpr int64_t kBackgroundFrames = int64_t{1} << 20;

  PeakCache() = default;
  ~PeakCache() { StopBackground(); }
  PeakCache(const PeakCache&) = delete;
  PeakCache& operator=(const PeakCache&) = delete;

  // Reads the audio again (after any change to it) and sets the bucket size.
  void Rebuild(const CWavLoader* audio, int64_t bucketSize);
  // The same for audio that changed under the cache: a file of at least
  // |backgroundFrom| frames is read on a thread of its own, which calls
  // |ready| once it has finished (not when it was stopped); the caller then
  // calls Install() on its own thread. Shorter files, or no |ready|: Rebuild.
  void RebuildInBackground(const CWavLoader* audio, int64_t bucketSize, std::function<void()> ready);
  // Takes the summary of a finished background pass. True when it did.
  bool Install();
  // Stops a background pass under way and waits for it (it returns within a
  // block of frames). Call before the audio it reads changes.
  void StopBackground();
  // A background pass runs or waits for Install().
  bool Pending() const { return pass_ != nullptr; }
  // Changes only the bucket size (a zoom step); cheap.
  void SetBucketSize(int64_t bucketSize);
  void Clear();

  // Files shorter than this are read on the caller's thread
  // (kBackgroundFrames; tests lower it).
  int64_t backgroundFrom = kBackgroundFrames;
  // Test hook: called with the frame count of every pass over the audio, on
  // the thread that makes it.
  std::function<void(int64_t frames)> onPass;

  bool empty() const { return frames_ == 0; }
  // How often the audio was read again since construction (each is a pass
  // over the whole file).
  int64_t Rebuilds() const { return rebuilds_; }
  int64_t size() const;  // number of buckets
  int64_t bucketSize() const { return bucket_; }
  // Entry k, 0 <= k < size().
  PeakEntry operator[](int64_t k) const;

 private:
  struct Block {
    int16_t min, max;
  };
  using Levels = std::vector<std::vector<Block>>;
  // A pass over the audio on its own thread.
  struct Pass {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    const CWavLoader* audio = nullptr;
    int64_t frames = 0;
    Levels levels;
    std::thread thread;
  };
  // Channel 0 of |frame| as a peak value (-1..1 x 32767 truncated); 0 past
  // the audio's end.
  int16_t PeakAt(int64_t frame) const;
  // The peaks of frames [start, end) (as far as the audio reaches), each
  // clamped through 0.
  Block FramePeaks(int64_t start, int64_t end) const;
  // The summary of |frames| frames of |audio|; false when |stop| was set.
  static bool BuildLevels(const CWavLoader& audio, int64_t frames, Levels& levels, const std::atomic<bool>* stop);
  static Block FramePeaksOf(const CWavLoader& audio, int64_t start, int64_t end);

  const CWavLoader* audio_ = nullptr;
  int64_t frames_ = 0;
  // The frames of the audio as it is now that the entries may read: frames_,
  // or fewer while a pass runs over audio that shrank.
  int64_t readable_ = 0;
  int64_t bucket_ = 1;
  int64_t rebuilds_ = 0;
  // levels_[0]: one block per 64 frames (the last may be shorter);
  // levels_[j + 1][i]: the blocks of levels_[j][16 i .. 16 i + 15].
  Levels levels_;
  std::unique_ptr<Pass> pass_;
};

}  // namespace zandrel
