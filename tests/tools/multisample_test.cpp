// The multisample robot without a window: the note range, the texts of its
// checks and device errors, the sample routines, whole runs against a
// simulated instrument (memory MIDI and memory audio input, no real time),
// stopping and aborting, and the result's intake into the document.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "document/document_fixture.h"
#include "dsp/pitch.h"
#include "dsp/sample_access.h"
#include "support/snapshot_source.h"
#include "tools/multisample_fixture.h"
#include "tools/sampling/multisample_audio.h"
#include "tools/sampling/multisample_intake.h"
#include "tools/sampling/multisample_notes.h"
#include "tools/sampling/multisample_run.h"
#include "platform/answering_devices.h"
#include "support/stopped_server.h"

namespace zandrel {
namespace {

using test::NoteHz;
using test::PlayingWaiter;
using test::SimulatedInstrument;
using test::StoppedInput;
using test::StoppedMidi;
using test::StoppedServer;

// ---------------------------------------------------------- note range --

TEST(MultisampleNotes, ReadsNumbersAndNames) {
  // Numbers from 0 to 127 and note names are both read, and anything out of range or unreadable
  // gives -1. A name works as (octave + 1) * 12 + pitch class, so C4 is 60 and F#5 is 6 * 12 + 6 =
  // 78. A flat can cross an octave: Cb4 gives 59, the same as B3. The letter may be lower case. H,
  // a missing octave, C10 and G#9 (128) are all refused.
  const std::vector<std::pair<std::string, int>> cases = {
      {"60", 60},  {"0", 0},    {"127", 127}, {"200", -1}, {"F#5", 78}, {"f#5", 78}, {"A3", 57},
      {"Bb3", 58}, {"C-1", 0},  {"C4", 60},   {"G9", 127}, {"G#9", -1}, {"H4", -1},  {"C", -1},
      {"C#", -1},  {"", -1},    {"x", -1},    {"B3", 59},  {"Cb4", 59}, {"C10", -1}};
  // Streaming the text makes a failing row name its input.
  for (const auto& [text, note] : cases) EXPECT_EQ(ParseNoteOrNumber(text), note) << text;
}

TEST(MultisampleNotes, WritesNamesWithSharps) {
  EXPECT_EQ(FormatNoteName(78), "F#5");
  EXPECT_EQ(FormatNoteName(0), "C-1");
  EXPECT_EQ(FormatNoteName(127), "G9");
  EXPECT_EQ(FormatNoteName(58), "A#3");
  EXPECT_EQ(FormatNoteName(-1), "???");
  EXPECT_EQ(FormatNoteName(128), "???");
  // Round trip: each of the 128 notes, once formatted, must parse back to the same number.
  for (int note = 0; note < 128; ++note) EXPECT_EQ(ParseNoteOrNumber(FormatNoteName(note)), note);
}

// The end note is start + interval * (count - 1). With start 57, interval 3 and count 8 that is 57
// + 21 = 78 (F#5). A count of 1 gives the start itself. 120 + 12 * 2 = 144 is clamped to 127.
TEST(MultisampleNotes, LinkedEditsArithmetic) {
  EXPECT_EQ(FormatNoteName(MultisampleEndNote(57, 3, 8)), "F#5");
  EXPECT_EQ(FormatNoteName(MultisampleEndNote(57, 3, 1)), "A3");
  EXPECT_EQ(FormatNoteName(MultisampleEndNote(120, 12, 3)), "G9");  // clamped to 127
  // From 57 to 84 every 3 gives (84 - 57) / 3 + 1 = 10 notes, with the end included. A bad start
  // or an interval of 0 gives an empty list.
  EXPECT_EQ(MultisampleNotes(57, 84, 3).size(), 10u);                // To C6 gives 10 notes
  EXPECT_EQ(MultisampleNotes(57, 78, 3), (std::vector<int>{57, 60, 63, 66, 69, 72, 75, 78}));
  EXPECT_TRUE(MultisampleNotes(-1, 78, 3).empty());
  EXPECT_TRUE(MultisampleNotes(57, 78, 0).empty());
  // Each case matches the third argument clamped into the range: 66 and 60 lie inside 57..78 and
  // come back unchanged, 60 below 62 becomes 62, and 60 above 58 becomes 58.
  EXPECT_EQ(MultisamplePianoRoot(57, 78, 66), 66);
  EXPECT_EQ(MultisamplePianoRoot(57, 78, 60), 60);
  EXPECT_EQ(MultisamplePianoRoot(62, 78, 60), 62);
  EXPECT_EQ(MultisamplePianoRoot(57, 58, 60), 58);
}

// -------------------------------------------------------------- texts --

TEST(MultisampleTexts, MidiErrors) {
  // Each known code maps to a fixed sentence. Any code not in the table, such as 3, falls back to
  // a text that carries the number.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "No error"},
      {2, "Device ID is out of range"},
      {4, "Device is already allocated"},
      {5, "Invalid device handle"},
      {6, "No device driver is present"},
      {7, "Unable to allocate or lock memory"},
      {64, "MIDI header was not prepared"},
      {65, "MIDI device is still playing"},
      {67, "MIDI device is not ready"},
      {3, "Unknown MIDI error (code 3)"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(MidiErrorText(code, "USB MIDI"), text) << code;
  // For the device names listed here, code 7 becomes a longer message. It names the device and
  // asks the user to close the web tool that may hold it.
  for (const char* name : {"EP-133 K.O. II MIDI 1", "EP-1320 Medieval", "EP-40 Riddim"})
    EXPECT_EQ(MidiErrorText(7, name), std::string("Unable to open the ") + name +
                                          ".\n\nThis device may be locked by the EP Sample Tool web application.\n\n"
                                          "Please close any browser tabs/windows that have the EP Sample Tool open "
                                          "and try again.");
  // The special text depends on both code 7 and the device name: code 4 for such a device keeps
  // its plain sentence.
  EXPECT_EQ(MidiErrorText(4, "EP-133"), "Device is already allocated");
}

// The audio texts are a separate table from the MIDI texts and mostly carry the word "audio". 36
// lies past the last known code, so it gets the fallback text.
TEST(MultisampleTexts, AudioErrors) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "No error"},
      {2, "Audio device ID is out of range"},
      {4, "Audio device is already allocated"},
      {5, "Invalid audio device handle"},
      {6, "No audio device driver is present"},
      {7, "Unable to allocate or lock memory"},
      {32, "Audio format is not supported"},
      {33, "Audio device is still playing"},
      {34, "Audio buffer was not prepared"},
      {35, "Device is synchronous"},
      {36, "Unknown audio error (code 36)"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(AudioErrorText(code), text) << code;
}

// Only the first failing check is reported, in this order: notes, note order, interval, velocity,
// timing. Rows with several bad fields show the order. The second row fails on almost everything,
// yet it reports only the note message.
TEST(MultisampleTexts, StartChecksInOrder) {
  const std::string notes =
      "Invalid start or end note. Please enter valid note names (e.g., C3) or MIDI numbers (0-127).";
  const std::string timing = "Invalid timing parameters.";
  // Both NaN and 1e300 must be refused as timing problems, not only values that are too small.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int from, to, interval, velocity;
    double hold, wait;
    std::string message;
  };
  // The rows set the bounds. Hold must be above 0 and at most 60: 0 and 60.001 are refused. Wait
  // may be 0 up to 60: -0.01 and 60.5 are refused, while 0 and 60 are accepted.
  const std::vector<Case> cases = {
      {57, 78, 3, 100, 2.0, 0.5, ""},
      {-1, 78, 0, 0, 0, -1, notes},
      {57, -1, 3, 100, 2.0, 0.5, notes},
      {78, 57, 0, 0, 0, -1, "Start note must be less than or equal to end note."},
      {57, 78, 0, 0, 0, -1, "Sample interval must be at least 1."},
      {57, 78, 3, 0, 0, -1, "Key velocity must be between 1 and 127."},
      {57, 78, 3, 128, 2.0, 0.5, "Key velocity must be between 1 and 127."},
      {57, 78, 3, 127, 0.0, 0.5, timing},
      {57, 78, 3, 1, 60.0, 60.0, ""},
      {57, 78, 3, 1, 60.001, 0.5, timing},
      {57, 78, 3, 1, 2.0, 0.0, ""},
      {57, 78, 3, 1, 2.0, -0.01, timing},
      {57, 78, 3, 1, 2.0, 60.5, timing},
      {57, 78, 3, 1, nan, 0.5, timing},
      {57, 78, 3, 1, 1e300, 0.5, timing},
  };
  // All six arguments are streamed so that a failing row can be found.
  for (const Case& c : cases)
    EXPECT_EQ(MultisampleStartProblem(c.from, c.to, c.interval, c.velocity, c.hold, c.wait), c.message)
        << c.from << " " << c.to << " " << c.interval << " " << c.velocity << " " << c.hold << " " << c.wait;

  // The test-note check has its own wording for a single note. It then checks velocity, then hold:
  // above 0 and at most 60 seconds, so 60 is accepted and 61 refused.
  EXPECT_EQ(MidiTestProblem(-1, 0, 0),
            "Invalid start note. Please enter a valid note name (e.g., C3) or MIDI number (0-127).");
  EXPECT_EQ(MidiTestProblem(57, 0, 0), "Key velocity must be between 1 and 127.");
  EXPECT_EQ(MidiTestProblem(57, 100, 0), "Hold time must be greater than 0.");
  EXPECT_EQ(MidiTestProblem(57, 100, 61), "Hold time must be at most 60 seconds.");
  EXPECT_EQ(MidiTestProblem(57, 100, 60), "");
}

// ----------------------------------------------------- sample routines --

std::vector<int16_t> Tone(size_t silentBefore, size_t loud, size_t silentAfter, int16_t peak = 8000) {
  // Builds silence, then `loud` samples of a 440 Hz sine at `peak`, then more silence, all at 44.1
  // kHz.
  std::vector<int16_t> s(silentBefore + loud + silentAfter, 0);
  for (size_t i = 0; i < loud; ++i)
    s[silentBefore + i] = static_cast<int16_t>(std::lround(peak * std::sin(2 * std::numbers::pi * 440.0 * i / 44100.0)));
  // A loud first and last sample so the edges are exact.
  s[silentBefore] = peak;
  s[silentBefore + loud - 1] = peak;
  return s;
}

// 13230 samples are 300 ms at 44.1 kHz. The trim keeps 441 samples (10 ms) before the first loud
// sample, so the onset lands at index 441.
TEST(MultisampleAudio, LeadingTrimKeepsTenMilliseconds) {
  // A note that starts 300 ms after recording began, with noise below the
  // threshold before it.
  std::vector<int16_t> s = Tone(13230, 4410, 0);
  // Every seventh sample gets ±100. The trim must treat this noise as silence.
  for (size_t i = 0; i < 13230; i += 7) s[i] = (i % 2) ? 100 : -100;
  TrimLeadingSilence(s, 44100);
  // The 12789 samples before the kept 10 ms are removed, and the whole 4410-sample tone stays.
  ASSERT_EQ(s.size(), 441u + 4410u);
  EXPECT_EQ(s[441], 8000);
  // Everything kept ahead of the onset is the quiet noise.
  for (size_t i = 0; i < 441; ++i) ASSERT_LE(std::abs(s[i]), 100);

  // The sound starts only 300 samples in, under 441, so nothing is cut. A buffer that is quiet
  // throughout (50) has no onset and also stays as it is.
  std::vector<int16_t> early = Tone(300, 100, 0);  // less than 10 ms before the sound: unchanged
  TrimLeadingSilence(early, 44100);
  EXPECT_EQ(early.size(), 400u);
  std::vector<int16_t> silent(1000, 50);
  TrimLeadingSilence(silent, 44100);
  EXPECT_EQ(silent.size(), 1000u);
}

// The tail stays loud up to index 9999. The trim keeps through that sample and then 2205 samples
// (50 ms) of fade that starts at it.
TEST(MultisampleAudio, TrailingTrimFadesOverFiftyMilliseconds) {
  std::vector<int16_t> s = Tone(0, 4410, 44100);
  for (size_t i = 4410; i < s.size(); ++i) s[i] = 8000;  // the tail is loud up to a point
  // Silence from index 10000 on.
  std::fill(s.begin() + 10000, s.end(), 0);
  TrimTrailingSilence(s, 44100);
  // The result is 12204 samples long. The fade counts from the last loud sample, which keeps full
  // level, and it scales whatever follows.
  ASSERT_EQ(s.size(), 9999u + 2205u);
  EXPECT_EQ(s[9999], 8000);                // full level at the last loud sample
  EXPECT_EQ(s[9999 + 1102], 0);            // silence stays silence inside the fade
  EXPECT_EQ(s[9998], 8000);                // before it: untouched

  // Loud up to the end: the fade would start at the last sample, and the buffer is never made
  // longer than it was. So the length stays 6000 and the last sample keeps its level.
  std::vector<int16_t> fading(6000, 10000);
  TrimTrailingSilence(fading, 44100);  // loud to the end: the fade starts at the last sample
  EXPECT_EQ(fading.size(), 6000u);
  EXPECT_EQ(fading.back(), 10000);

  // With no loud sample after index 0, the cut falls 2205 samples from the start, and sample 0
  // keeps its value.
  std::vector<int16_t> ramp(5000, 4000);
  std::fill(ramp.begin() + 1, ramp.end(), 0);  // only sample 0 is loud, and it is not examined
  ramp[0] = 4000;
  TrimTrailingSilence(ramp, 44100);
  ASSERT_EQ(ramp.size(), 2205u);
  EXPECT_EQ(ramp[0], 4000);

  // 1000 is loud and the hum of 80 is not, so the fade starts at index 1000. At offset 1102 the
  // gain is 1 - 1102/2205 ≈ 0.5002, which turns 80 into 40.02 and truncates to 40. At offset 2204
  // the gain is about 0.00045, so the last sample is 0.
  std::vector<int16_t> midFade(10000, 0);
  midFade[1000] = 1000;
  std::fill(midFade.begin() + 1001, midFade.end(), 80);  // quiet hum after the last loud sample
  TrimTrailingSilence(midFade, 44100);
  ASSERT_EQ(midFade.size(), 1000u + 2205u);
  EXPECT_EQ(midFade[1000 + 1102], static_cast<int16_t>(std::trunc((1.0 - 1102.0 / 2205.0) * 80)));
  EXPECT_EQ(midFade.back(), 0);
}

// Each case pairs a peak with the expected factor. Peaks under 100 are left alone. Any peak from
// 100 upward is scaled to 32000: 100 gets ×320 and 16000 gets ×2. A peak at or above 32000 is
// never reduced.
TEST(MultisampleAudio, NormaliseBringsThePeakTo32000) {
  const std::vector<std::pair<int16_t, double>> cases = {{50, 1.0}, {99, 1.0}, {100, 320.0},
                                                         {16000, 2.0}, {31999, 32000.0 / 31999}, {32000, 1.0},
                                                         {32767, 1.0}};
  for (const auto& [peak, factor] : cases) {
    // The peak is found from the magnitude of -peak. Every product is truncated toward zero. With
    // peak 100 the samples 50, -100 and 3 become 16000, -32000 and 960.
    std::vector<int16_t> s = {0, static_cast<int16_t>(peak / 2), static_cast<int16_t>(-peak), 3};
    const std::vector<int16_t> before = s;
    NormalizePeak(s);
    for (size_t i = 0; i < s.size(); ++i)
      EXPECT_EQ(s[i], static_cast<int16_t>(std::trunc(before[i] * factor))) << peak << " at " << i;
  }
}

// Gain saturates at the 16-bit limits: 20000 × 2 = 40000 becomes 32767, and -40000 becomes -32768.
// Halving -3 gives -1.5, which is truncated to -1. A gain of 1 copies the input.
TEST(MultisampleAudio, GainAndLevel) {
  const std::vector<int16_t> in = {20000, -20000, 100, -3};
  std::vector<int16_t> out(4);
  ApplyInputGain(in.data(), 4, 2.0, out.data());
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 200, -6}));
  ApplyInputGain(in.data(), 4, 0.5, out.data());
  EXPECT_EQ(out, (std::vector<int16_t>{10000, -10000, 50, -1}));
  ApplyInputGain(in.data(), 4, 1.0, out.data());
  EXPECT_EQ(out, in);

  // Only the first 2000 samples are measured. 8192, a quarter of full scale, reads 50, so the
  // reading is not linear in the peak.
  std::vector<int16_t> block(4000, 0);
  block[10] = 8192;
  EXPECT_EQ(MeasureLevel(block.data(), block.size()), 50);
  block[10] = 0;
  block[2500] = 32767;  // past the first 2000 samples: not measured
  EXPECT_EQ(MeasureLevel(block.data(), block.size()), 0);
  // A null block of zero samples reads 0.
  EXPECT_EQ(MeasureLevel(nullptr, 0), 0);
  // Negative full scale counts as full level and reads 100.
  block[0] = -32768;
  EXPECT_EQ(MeasureLevel(block.data(), block.size()), 100);
}

// There are always 200 bars. 400 samples give two per bar: sample 1 falls in bar 0 and sample 399
// in bar 199. Here the levels are linear: 32767 gives 100 and 16384 gives 50.
TEST(MultisampleAudio, OverviewHasOneLevelPerBar) {
  std::vector<int16_t> s(400, 0);
  s[1] = 32767;    // bar 0
  s[399] = 16384;  // bar 199
  const std::vector<int> levels = OverviewLevels(s.data(), s.size());
  ASSERT_EQ(levels.size(), 200u);
  EXPECT_EQ(levels[0], 100);
  EXPECT_EQ(levels[199], 50);
  EXPECT_EQ(levels[100], 0);
  // An empty input still gives 200 zero bars.
  EXPECT_EQ(OverviewLevels(nullptr, 0), std::vector<int>(200, 0));
  // With fewer frames than bars, frames are spread across the bars. Frame 0 (silent) lands in bar
  // 0 and frame 1 in bar 199, and the bars in between get nothing.
  const std::vector<int> few = OverviewLevels(s.data(), 2);  // fewer frames than bars
  EXPECT_EQ(few[199], 100);  // frame 1 falls in the last bar
  EXPECT_EQ(few[100], 0);    // bars without a frame stay 0
  EXPECT_EQ(few[0], 0);
}

// ---------------------------------------------------------------- runs --

struct Recorded {
  // Guards every field below. The run's callbacks fill them from its worker while the test reads
  // them, so every read takes the lock too.
  std::mutex lock;
  std::vector<std::string> statuses;
  std::vector<int> positions;
  std::vector<int> notes;
  std::vector<std::vector<int>> taken;
  // Counts calls to the done callback. Each run must end with exactly one.
  int done = 0;
};

class MultisampleRunTest : public ::testing::Test {
 protected:
  // Members are built in declaration order. So the instrument exists before the waiter takes it,
  // and the MIDI out, waiter and event record all exist before the run is given references to
  // them. The callbacks capture `this` and write only into `events` under its lock.
  MultisampleRunTest()
      : waiter(instrument),
        run(midi, waiter,
            MultisampleEvents{
                .status =
                    [this](std::string text, int position, int) {
                      std::lock_guard<std::mutex> hold(events.lock);
                      events.statuses.push_back(std::move(text));
                      events.positions.push_back(position);
                    },
                .note =
                    [this](int note) {
                      std::lock_guard<std::mutex> hold(events.lock);
                      events.notes.push_back(note);
                    },
                .taken =
                    [this](std::vector<int> levels) {
                      std::lock_guard<std::mutex> hold(events.lock);
                      events.taken.push_back(std::move(levels));
                    },
                .done =
                    [this] {
                      std::lock_guard<std::mutex> hold(events.lock);
                      ++events.done;
                    }}) {
    // The defaults are 57 to 78 every 3, which gives eight notes. Each note takes 0.2 s hold plus
    // 0.05 s wait, which is 11025 frames.
    setup.startNote = 57;
    setup.endNote = 78;
    setup.interval = 3;
    setup.velocity = 100;
    setup.holdSeconds = 0.2;
    setup.waitSeconds = 0.05;
    setup.midiSystem = &instrument.midi;
    setup.midiOutput = 0;
    setup.audioInput = &instrument.audio;
    // Must match the identity the memory input gives its line device. The refusal tests change it
    // to find no device.
    setup.audioIdentity = "Memory: Line In";
  }

  // Starts and waits for the worker to end by itself.
  void RunToEnd() {
    // Polls for at most 1000 × 5 ms = 5 s before failing.
    ASSERT_EQ(run.Start(setup), "");
    for (int i = 0; i < 1000 && run.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(run.Running());
    run.Join();
  }

  // Note-ons and note-offs as (status, note, velocity).
  std::vector<std::vector<uint8_t>> NoteMessages() { return instrument.Messages(); }

  // Views the run's 16-bit mono samples as PCM at 44.1 kHz. The byte length is twice the sample
  // count.
  double PitchOf(const Region& r) const {
    PcmSpan span;
    span.bytes = {reinterpret_cast<const uint8_t*>(run.Audio().data()), run.Audio().size() * 2};
    span.channels = 1;
    span.sampleRate = 44100;
    span.blockAlign = 2;
    span.bitsPerSample = 16;
    return EstimatePitchYin(span, r.startSample, r.endSample);
  }

  SimulatedInstrument instrument;
  PlayingWaiter waiter;
  MultisampleMidiOut midi;
  Recorded events;
  MultisampleSetup setup;
  MultisampleRun run;
};

// Each region spans from its root up to one below the next root. The last region reaches 127.
TEST_F(MultisampleRunTest, DefaultRangeGivesEightRegionsAtTheirPitch) {
  RunToEnd();
  const std::vector<Region>& regions = run.Regions();
  ASSERT_EQ(regions.size(), 8u);
  const std::vector<std::pair<int, int>> keys = {{57, 59}, {60, 62}, {63, 65}, {66, 68},
                                                 {69, 71}, {72, 74}, {75, 77}, {78, 127}};
  const int64_t noteFrames = 44100 * 250 / 1000;  // hold + wait, all of it recorded
  // Regions lie end to end: region i starts at i × 11025 and is 11025 long. This gives the total
  // of 88200 samples checked below.
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    EXPECT_EQ(r.loKey, keys[i].first);
    EXPECT_EQ(r.hiKey, keys[i].second);
    EXPECT_EQ(r.rootNote, keys[i].first);
    EXPECT_EQ(r.startSample, static_cast<int64_t>(i) * noteFrames);
    EXPECT_EQ(r.Length(), noteFrames);
    EXPECT_FALSE(r.HasLoop());
    EXPECT_NEAR(PitchOf(r), NoteHz(r.rootNote), NoteHz(r.rootNote) * 0.01) << "note " << r.rootNote;
  }
  EXPECT_EQ(run.Audio().size(), static_cast<size_t>(8 * noteFrames));

  // One note-on per note on channel 1 at the velocity, each followed by its
  // note-off (velocity 0) before the next note-on.
  const auto messages = NoteMessages();
  // Two messages per note, eight notes.
  ASSERT_EQ(messages.size(), 16u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(messages[2 * i], (std::vector<uint8_t>{0x90, static_cast<uint8_t>(57 + 3 * i), 100}));
    EXPECT_EQ(messages[2 * i + 1], (std::vector<uint8_t>{0x80, static_cast<uint8_t>(57 + 3 * i), 0}));
  }
  std::lock_guard<std::mutex> hold(events.lock);
  // The second status names the first note and its place as "1 of 8".
  EXPECT_EQ(events.statuses.front(), "Starting sampling process...");
  EXPECT_EQ(events.statuses[1], "Recording note A3 (1 of 8)...");
  EXPECT_EQ(events.statuses.back(), "Sampling complete!");
  // The last reported position equals the number of notes done.
  EXPECT_EQ(events.positions.back(), 8);
  EXPECT_EQ(events.notes, (std::vector<int>{57, 60, 63, 66, 69, 72, 75, 78}));
  // Each recorded note reports one list of 200 overview levels.
  ASSERT_EQ(events.taken.size(), 8u);
  EXPECT_EQ(events.taken.back().size(), 200u);
  EXPECT_EQ(events.taken.back()[0], 38);   // the first note: 16000 * 100 / 127 of full scale
  EXPECT_EQ(events.taken.back()[199], 0);  // the last wait after the note-off is silent
  EXPECT_EQ(events.done, 1);
  // The devices are closed when the run ends.
  EXPECT_EQ(instrument.audio.OpenStreams(), 0);
  EXPECT_FALSE(midi.IsOpen());
}

// A one-note range gives a single region from its root up to 127. Channel 10 sets the low nibble
// of the status byte to 9, giving 0x99 and 0x89.
TEST_F(MultisampleRunTest, OneNoteRangeAndChannel) {
  setup.startNote = setup.endNote = 60;
  setup.interval = 12;
  setup.channel = 10;
  setup.velocity = 127;
  RunToEnd();
  ASSERT_EQ(run.Regions().size(), 1u);
  EXPECT_EQ(run.Regions()[0].loKey, 60);
  EXPECT_EQ(run.Regions()[0].hiKey, 127);
  const auto messages = NoteMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (std::vector<uint8_t>{0x99, 60, 127}));
  EXPECT_EQ(messages[1], (std::vector<uint8_t>{0x89, 60, 0}));
}

// Only 57 and 60 fall in the range. The instrument starts sounding 300 ms into a 500 ms hold, so
// 200 ms (8820 frames) sound. The trim keeps 441 frames before the sound, and the 50 ms wait (2205
// frames) becomes the fade after the note-off.
TEST_F(MultisampleRunTest, TrimAndNormaliseEachNote) {
  setup.endNote = 60;
  setup.autoTrim = true;
  setup.normalize = true;
  instrument.amplitude = 8000;
  instrument.delayFrames = 13230;  // the instrument speaks 300 ms after the note-on
  setup.holdSeconds = 0.5;
  RunToEnd();
  ASSERT_EQ(run.Regions().size(), 2u);
  for (const Region& r : run.Regions()) {
    // 10 ms kept before the sound, the 200 ms sounding, 50 ms after the note-off.
    EXPECT_NEAR(static_cast<double>(r.Length()), 441 + 8820 + 2205, 3) << r.rootNote;
    int peak = 0;
    for (int64_t i = r.startSample; i < r.endSample; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(run.Audio()[static_cast<size_t>(i)])));
    // Normalising brings each note's peak to about 32000.
    EXPECT_GE(peak, 31900);
    EXPECT_LE(peak, 32000);
    // Offset 440 is the last of the 10 ms kept before the onset, so it is still quiet.
    EXPECT_LE(std::abs(run.Audio()[static_cast<size_t>(r.startSample + 440)]), 100);
    EXPECT_EQ(run.Audio()[static_cast<size_t>(r.endSample - 1)] / 200, 0);  // faded out
  }
}

// Each of the note's two waits runs 2 s longer than asked. Even so, the region holds only 0.25 s
// plus 1 s = 55125 frames.
TEST_F(MultisampleRunTest, RecordsOnlyWithinTheReserve) {
  setup.endNote = 57;
  waiter.extraFrames = 2 * 44100;  // the instrument goes on for 2 s more at each wait
  RunToEnd();
  ASSERT_EQ(run.Regions().size(), 1u);
  EXPECT_EQ(run.Regions()[0].Length(), 44100 * 1250 / 1000);  // hold + wait + 1 s
  // Audio pushed while no note records (the gate closed) is not kept.
  std::vector<int16_t> between(8192, 9000);
  // Push reports false because the run closed the input when it ended.
  EXPECT_FALSE(instrument.audio.Push(between));  // the input closed with the run
}

// Waits alternate hold and release, starting from 0. So wait 4 is the hold of the third note (63).
// That note is still finished, which gives three regions and six messages. Its hiKey stays at 65
// and is not widened to 127.
TEST_F(MultisampleRunTest, StopDuringTheThirdNoteKeepsThree) {
  waiter.onWait = [this](int number) {
    if (number == 4) run.RequestStop();  // the hold of the third note
  };
  ASSERT_EQ(run.Start(setup), "");
  for (int i = 0; i < 1000 && run.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stops the run and waits for it, with 5 s as the bound.
  run.Stop(std::chrono::seconds(5));
  ASSERT_EQ(run.Regions().size(), 3u);
  EXPECT_EQ(run.Regions()[2].rootNote, 63);
  EXPECT_EQ(run.Regions()[2].hiKey, 65);
  EXPECT_EQ(NoteMessages().size(), 6u);
  std::lock_guard<std::mutex> hold(events.lock);
  EXPECT_EQ(events.statuses.back(), "Sampling cancelled.");
  EXPECT_EQ(events.positions.back(), 3);
}

// The hook blocks the second note's hold until the waiter is interrupted. A 50 ms bound on Stop
// forces that interrupt. The note-off for 60 is still sent, but the unfinished note is dropped, so
// the audio is only the first region.
TEST_F(MultisampleRunTest, AbortEndsTheHoldSendsTheNoteOffAndDropsTheNote) {
  std::atomic<bool> holding{false};
  waiter.onWait = [&](int number) {
    if (number == 2) {  // the hold of the second note hangs until aborted
      holding = true;
      EXPECT_TRUE(waiter.WaitInterrupted());
    }
  };
  ASSERT_EQ(run.Start(setup), "");
  for (int i = 0; i < 1000 && !holding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(holding);
  run.Stop(std::chrono::milliseconds(50));  // the hook checks that the hold was interrupted
  EXPECT_FALSE(run.Running());
  ASSERT_EQ(run.Regions().size(), 1u);  // the second note was not finished
  EXPECT_EQ(run.Audio().size(), static_cast<size_t>(run.Regions()[0].Length()));
  const auto messages = NoteMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2], (std::vector<uint8_t>{0x90, 60, 100}));
  EXPECT_EQ(messages[3], (std::vector<uint8_t>{0x80, 60, 0}));
  EXPECT_EQ(instrument.audio.OpenStreams(), 0);
  EXPECT_FALSE(midi.IsOpen());
}

// Each case builds its own instrument, waiter and run. This way a lost device cannot carry over
// into the next case.
TEST_F(MultisampleRunTest, ADeviceLostDuringTheSecondNoteEndsTheRunKeepingTheFirst) {
  // Wait 2 is the hold of the second note (C4), wait 3 its release.
  enum class Gone { kAudio, kMidi, kServer, kServerInputLate };
  struct Case {
    const char* name;
    int wait;
    Gone gone;
    const char* status;
  };
  // A stopped audio server takes both: the MIDI send fails at once, and the
  // input reports itself lost at the same moment or a little later.
  const Case cases[] = {
      {"audio during the hold", 2, Gone::kAudio,
       "Error: The audio input stopped while recording note C4. 1 note kept."},
      {"audio during the release", 3, Gone::kAudio,
       "Error: The audio input stopped while recording note C4. 1 note kept."},
      {"MIDI during the hold", 2, Gone::kMidi, "Error: The MIDI output failed while recording note C4. 1 note kept."},
      {"server during the hold", 2, Gone::kServer,
       "Error: The MIDI output and the audio input both stopped while recording note C4. 1 note kept."},
      {"server during the release", 3, Gone::kServer,
       "Error: The MIDI output and the audio input both stopped while recording note C4. 1 note kept."},
      {"server, the input noticing later", 2, Gone::kServerInputLate,
       "Error: The MIDI output and the audio input both stopped while recording note C4. 1 note kept."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedInstrument inst;
    PlayingWaiter wait(inst);
    MultisampleMidiOut out;
    Recorded seen;
    MultisampleRun robot(out, wait,
                         MultisampleEvents{.status =
                                               [&](std::string text, int position, int) {
                                                 std::lock_guard<std::mutex> hold(seen.lock);
                                                 seen.statuses.push_back(std::move(text));
                                                 seen.positions.push_back(position);
                                               },
                                           .note = {},
                                           .taken = {},
                                           .done =
                                               [&] {
                                                 std::lock_guard<std::mutex> hold(seen.lock);
                                                 ++seen.done;
                                               }});
    // The hook runs on every wait. In the "later" case the input is lost ten waits after the MIDI
    // is unplugged.
    wait.onWait = [&](int number) {
      // The input noticing later: ten looks (100 ms) after the MIDI send
      // failed, well inside the run's grace.
      if (c.gone == Gone::kServerInputLate && number == c.wait + 10) inst.audio.Lose();
      if (number != c.wait) return;
      if (c.gone != Gone::kMidi && c.gone != Gone::kServerInputLate) inst.audio.Lose();
      if (c.gone != Gone::kAudio) inst.UnplugMidi();
    };
    MultisampleSetup s = setup;
    s.midiSystem = &inst.midi;
    s.audioInput = &inst.audio;
    ASSERT_EQ(robot.Start(s), "");
    for (int i = 0; i < 1000 && robot.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(robot.Running());
    robot.Join();

    // Only the first note, whole, is kept: nothing of the broken one.
    ASSERT_EQ(robot.Regions().size(), 1u);
    EXPECT_EQ(robot.Regions()[0].rootNote, 57);
    EXPECT_EQ(robot.Audio().size(), static_cast<size_t>(robot.Regions()[0].Length()));
    // One whole note: 0.25 s of hold plus wait at the run's rate.
    EXPECT_EQ(robot.Audio().size(), static_cast<size_t>(kMultisampleRate * 0.25));
    // The box the dialog shows: the same words without the status's prefix.
    EXPECT_EQ("Error: " + robot.Failure(), c.status);
    std::lock_guard<std::mutex> hold(seen.lock);
    EXPECT_EQ(seen.statuses.back(), c.status);
    // The position stays at 1, the count of notes kept.
    EXPECT_EQ(seen.positions.back(), 1);
    EXPECT_EQ(seen.done, 1);
    EXPECT_EQ(inst.audio.OpenStreams(), 0);
    EXPECT_FALSE(out.IsOpen());
  }
}

// The checks come in order: parameters first, then the MIDI open, then the audio open. Index 5 is
// past the single memory output.
TEST_F(MultisampleRunTest, StartRefusals) {
  setup.holdSeconds = 61;
  EXPECT_EQ(run.Start(setup), "Invalid timing parameters.");
  setup.holdSeconds = 0.2;

  setup.midiOutput = 5;
  EXPECT_EQ(run.Start(setup), "Failed to open MIDI output device.\n\nError: Device ID is out of range");
  setup.midiOutput = 0;

  instrument.audio.FailOpens(AudioInputError::kBusy);
  EXPECT_EQ(run.Start(setup), "Failed to open audio input device.\n\nError: Audio device is already allocated");
  // A failed audio open closes the MIDI output that had already opened.
  EXPECT_FALSE(midi.IsOpen());  // closed again after the failed audio open
  setup.audioIdentity = "Memory: Gone";
  instrument.audio.FailOpens(AudioInputError::kNone);
  // An identity that matches no device is reported with the out-of-range code's text.
  EXPECT_EQ(run.Start(setup), "Failed to open audio input device.\n\nError: Audio device ID is out of range");
  EXPECT_FALSE(run.Running());
  // No refusal ever sends a note.
  EXPECT_TRUE(NoteMessages().empty());
}

// A machine without the devices the robot needs: the refusal names what is
// missing instead of an error code, and nothing is left open.
TEST_F(MultisampleRunTest, StartNamesTheMissingDevice) {
  struct Case {
    const char* name;
    bool midi, audio;  // present
    const char* text;
  };
  const Case cases[] = {
      {"no MIDI output", false, true, "No MIDI output was found."},
      {"no audio input", true, false, "No audio input was found."},
      {"neither", false, false, "No MIDI output and no audio input were found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds fresh memory systems with only the devices it marks as present.
    MemoryMidiSystem midiSystem;
    std::shared_ptr<MemoryMidiLine> line;
    if (c.midi) line = midiSystem.AddOutput("Synth");
    MemoryAudioInput audio;
    if (c.audio) audio.AddDevice("Line In", 1);
    MultisampleSetup s = setup;
    s.midiSystem = &midiSystem;
    s.audioInput = &audio;
    const std::string text = run.Start(s);
    // The first line is the short text, and the whole text matches the helper called with the
    // missing flags.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.text);
    EXPECT_EQ(text, MissingDeviceText(!c.midi, !c.audio));
    EXPECT_EQ(text.find("out of range"), std::string::npos);
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(midi.IsOpen());
    EXPECT_EQ(audio.OpenStreams(), 0);
  }
  // Null systems count as both devices missing.
  setup.midiSystem = nullptr;
  setup.audioInput = nullptr;
  EXPECT_EQ(run.Start(setup), MissingDeviceText(true, true));
}

// A listing that the server did not answer in time: Start says that the
// device does not answer, as Play does, not that none was found.
TEST_F(MultisampleRunTest, StartSaysTheDeviceDoesNotAnswerWhenItsListingTimesOut) {
  // One stopped server sits behind both wrappers. Each wrapper gives up waiting for an answer
  // after 200 ms.
  auto server = std::make_shared<StoppedServer>();
  {
    const std::chrono::milliseconds limit(200);
    AnsweringMidiSystem stoppedMidi(std::make_shared<StoppedMidi>(server), limit);
    AnsweringAudioInput stoppedAudio(std::make_shared<StoppedInput>(server), limit);
    MemoryMidiSystem midiSystem;
    midiSystem.AddOutput("Synth");
    MemoryAudioInput audio;
    audio.AddDevice("Line In", 1);

    MultisampleSetup s = setup;
    s.midiSystem = &stoppedMidi;
    s.audioInput = &audio;
    // The listing that times out is reported as a device that does not answer, not as a missing
    // device.
    EXPECT_EQ(run.Start(s), "The MIDI device does not answer: its server may be stopped or busy.\n\nTry again once it runs.");
    s.midiSystem = &midiSystem;
    s.audioInput = &stoppedAudio;
    EXPECT_EQ(run.Start(s),
              "The audio device does not answer: its server may be stopped or busy.\n\nTry again once it runs.");
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(midi.IsOpen());
    EXPECT_EQ(audio.OpenStreams(), 0);
  }
  // Released only after the wrappers have left scope.
  server->Release();
}

// The instrument's peak is 16000 × 100/127 ≈ 12598 at velocity 100. A gain of 0.5 halves it to
// about 6299.
TEST_F(MultisampleRunTest, InputGainAndLevel) {
  setup.endNote = 57;
  run.SetInputGain(0.5);
  RunToEnd();
  int peak = 0;
  for (int16_t s : run.Audio()) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_NEAR(peak, 16000.0 * 100 / 127 / 2, 2);
  // The level comes from the last block the input gave, and that block was silent.
  EXPECT_EQ(run.RecordingLevel(), 0);  // the last block was the silent wait
}

// "Monitor to Output" during a run: the input callback feeds the monitor
// FIFO only while monitoring is on, with the same gained audio it records.
TEST_F(MultisampleRunTest, InputReachesTheMonitorOnlyWhileMonitoring) {
  // The same steps run twice: once with monitoring on and once with it off.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    // The buffer holds one block of one channel.
    auto fifo = std::make_shared<MonitorFifo>(kMultisampleBlockFrames, 1);
    run.SetMonitor(fifo);
    run.SetMonitoring(on);
    setup.endNote = 57;
    run.SetInputGain(0.5);
    RunToEnd();
    if (!on) {
      // Pushed plus dropped counts every block offered. Zero means the input never offered the
      // monitor anything.
      EXPECT_EQ(fifo->Pushed() + fifo->Dropped(), 0u);
      continue;
    }
    EXPECT_GT(fifo->Pushed(), 0u);
    // The run's blocks in order: their peak is the recorded peak at most.
    std::vector<int16_t> block(kMultisampleBlockFrames);
    size_t frames = 0, total = 0;
    int peak = 0;
    // Pop drains the blocks in order, and `frames` gives the valid count of each block.
    while (fifo->Pop(block.data(), block.size(), &frames)) {
      total += frames;
      for (size_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(static_cast<int>(block[i])));
    }
    EXPECT_GT(total, 0u);
    // The monitor gets the gained audio, so its peak stays within the recorded peak of about 6299,
    // plus 2 for rounding.
    EXPECT_LE(peak, static_cast<int>(16000.0 * 100 / 127 / 2) + 2);
  }
}

// -------------------------------------------------------------- intake --

class MultisampleIntakeTest : public test::DocumentTest {};

// A 1000-frame ramp at 22050 Hz with a loop is opened first. This lets the intake be seen
// replacing the sample, its rate and its loop.
TEST_F(MultisampleIntakeTest, ReplacesTheSampleAndUndoes) {
  OpenRamp(1000, 22050);
  Doc().instrument.params.loopStart = 10;
  Doc().instrument.params.loopEnd = 900;
  Doc().instrument.params.playMode = "loop";
  const CWavLoader before = Doc().audio.Clone();
  const InstrumentData beforeInst = Doc().instrument;
  // The old sample itself (not a copy made on the window's thread) becomes
  // the undo step's snapshot.
  test::SnapshotSourceProbe probe(Doc().undoHistory);
  const uint8_t* const held = Doc().audio.data.data();

  std::vector<int16_t> audio(300, 7);
  std::vector<Region> regions = {MultisampleRegion(57, 3, 63, 0, 100), MultisampleRegion(60, 3, 63, 100, 100),
                                 MultisampleRegion(63, 3, 63, 200, 100)};
  // Three regions at 57, 60 and 63 over 300 samples.
  ASSERT_TRUE(TakeMultisampleIntoDocument(Doc(), audio, regions));
  EXPECT_EQ(probe.Sources(), std::vector<const uint8_t*>{held});
  CQuorvelDoc& doc = Doc();
  const std::vector<uint8_t> runData = doc.audio.data;
  const InstrumentData runInstrument = doc.instrument;
  // 44100 Hz × 2-byte mono frames gives 88200 bytes per second.
  EXPECT_EQ(doc.audio.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(doc.audio.format.nAvgBytesPerSec, 88200u);
  EXPECT_EQ(doc.audio.format.nBlockAlign, 2);
  EXPECT_EQ(doc.FrameCount(), 300);
  ASSERT_EQ(doc.instrument.regions.size(), 3u);
  // The first region is widened down to key 0 and the last one up to 127.
  EXPECT_EQ(doc.instrument.regions[0].loKey, 0);
  EXPECT_EQ(doc.instrument.regions[0].hiKey, 59);
  EXPECT_EQ(doc.instrument.regions[2].hiKey, 127);
  EXPECT_TRUE(doc.instrument.hasInstrument);
  // The root is the first region root that is a C, here 60.
  EXPECT_EQ(doc.instrument.params.rootNote, 60);  // the first C root
  EXPECT_EQ(doc.instrument.params.playMode, "key");
  EXPECT_EQ(doc.instrument.params.sampleMode, "multi");
  // The old loop is cleared to -1 and the play mode set to "key".
  EXPECT_EQ(doc.instrument.params.loopStart, -1);
  EXPECT_EQ(doc.instrument.params.loopEnd, -1);
  EXPECT_TRUE(doc.IsModified());
  const std::vector<std::string>& lines = frame.Lines();
  ASSERT_GE(lines.size(), 4u);
  // The last four lines the frame shows are the summary.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Multisample complete!", "", "Regions created: 3", "Total samples: 300"}));

  // Undo brings back the old data, format and instrument. Redo brings back exactly what the run
  // produced.
  doc.Undo();
  EXPECT_EQ(doc.audio.data, before.data);
  EXPECT_EQ(doc.audio.format, before.format);
  EXPECT_EQ(doc.instrument, beforeInst);
  doc.Redo();
  EXPECT_EQ(doc.FrameCount(), 300);
  EXPECT_EQ(doc.instrument.regions.size(), 3u);
  EXPECT_EQ(doc.audio.data, runData);
  EXPECT_EQ(doc.audio.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(doc.instrument, runInstrument);
}

// One region rooted at 57 and no C: the root falls back to 60, and the single region spans every
// key.
TEST_F(MultisampleIntakeTest, RootWithoutACIsSixtyAndEmptyResultsAreRefused) {
  OpenRamp(100);
  std::vector<int16_t> audio(100, 1);
  std::vector<Region> regions = {MultisampleRegion(57, 3, 57, 0, 100)};
  ASSERT_TRUE(TakeMultisampleIntoDocument(Doc(), audio, regions));
  EXPECT_EQ(Doc().instrument.params.rootNote, 60);
  EXPECT_EQ(Doc().instrument.regions[0].loKey, 0);
  EXPECT_EQ(Doc().instrument.regions[0].hiKey, 127);

  // Refused intakes must not add an undo step.
  const size_t undoBefore = Doc().undoHistory.undoStack.size();
  EXPECT_FALSE(TakeMultisampleIntoDocument(Doc(), {}, regions));
  EXPECT_FALSE(TakeMultisampleIntoDocument(Doc(), audio, {}));
  // Each refusal shows one message: empty audio is checked first, then empty regions.
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"No audio data was recorded.", "No regions were created."}));
  EXPECT_EQ(Doc().undoHistory.undoStack.size(), undoBefore);
}

// Undo after intake into an empty document leaves no audio and no regions.
TEST_F(MultisampleIntakeTest, IntoAnEmptyDocumentUndoesToEmpty) {
  Doc();
  std::vector<int16_t> audio(100, 1);
  std::vector<Region> regions = {MultisampleRegion(60, 12, 60, 0, 100)};
  ASSERT_TRUE(TakeMultisampleIntoDocument(Doc(), audio, regions));
  Doc().Undo();
  EXPECT_FALSE(Doc().HasAudio());
  EXPECT_TRUE(Doc().instrument.regions.empty());
}

}  // namespace
}  // namespace zandrel
