// The rate conversions of the "ReT&ime/ReSample" menu.
//
// The EP samplers play a sample whose global pitch is -12 semitones at half
// speed, so a sample stored at double speed costs half the memory and sounds
// the same: the double-time commands speed the audio up and set the pitch
// that compensates. The plain conversions change the rate only.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "processing/rate_commands.h"

#include "document/edit_transaction.h"
#include "platform/text_format.h"
#include "processing/rate_conversion.h"

namespace zandrel {
namespace {

// Speed factor of the SP-1200 trick: the confirmation shows the new length as seconds divided by
// it, e.g. 10.00 s becomes 10 / 1.3348 = 7.49 s.
constexpr double kSp1200Ratio = 1.3348398541700344;  // 2^(5/12): 33 -> 45 RPM

// What one conversion says along the way; empty texts are not shown.
struct ConversionTexts {
  // Logged before the copy and the resampling start, so it stays in the log even when the work is
  // cancelled.
  std::string progressLog = {};
  // The resampled line and then the rate line are logged right after the new audio is installed,
  // before the regions and pitch lines.
  std::string resampledLog = {};
  std::string rateLog = {};  // a second line after the resampled one
  // Logged only when the document had instrument regions before the conversion.
  std::string regionsLog = {};
  std::string pitchLog = {};  // logged with or without instrument data
  // Called after the commit with the duration measured on the converted audio.
  std::function<std::string(double newSeconds)> completeLog = {};
  // Shown as an information box after every log line; the plain 44.1 kHz, 22.05 kHz and 46.875 kHz
  // conversions leave it empty.
  std::string finalBox = {};
};

// Duration as the confirmations give it: bytes / (bits / 8 x channels x rate).
double DurationSeconds(const CWavLoader& audio) {
  const PcmFormat& f = audio.format;
  // Bytes per sample use integer division: 16-bit stereo at 44100 Hz gives 2 x 2 x 44100 = 176400
  // bytes per second, so 1764000 bytes last 10.00 s.
  const double bytesPerSecond = static_cast<double>(f.wBitsPerSample / 8) * f.nChannels * f.nSamplesPerSec;
  // A zero channel count, zero rate or sub-byte width makes the byte rate 0 and the duration 0.0
  // instead of a division by zero.
  return bytesPerSecond > 0 ? static_cast<double>(audio.data.size()) / bytesPerSecond : 0.0;
}

void LogLine(CommandContext& c, const std::string& line) {
  // An empty text marks a line that the conversion does not log; without a log sink nothing is
  // written.
  if (line.empty()) return;
  if (LogSink* log = c.Log()) log->AppendLog(line);
}

// Steps common to every conversion once it has been confirmed: stop, resample
// off the user-interface thread, install, carry positions, clear the history.
// False when the work was cancelled (nothing changed).
bool Convert(CommandContext& c, const RateConversion& conversion, const ConversionTexts& texts) {
  // Every caller has passed HasAudio first, so the document pointer is not null here.
  CQuorvelDoc& doc = *c.Document();
  // Playback is stopped first, even when the work is later cancelled.
  c.StopPlayback();
  LogLine(c, texts.progressLog);

  // The channel count is read here on the user-interface thread, so the worker only touches the
  // local copy and locals.
  const int channels = doc.audio.format.nChannels;
  // The bytes are read as 16-bit samples, which holds because every caller has passed Is16Bit; an
  // odd trailing byte is not copied.
  std::vector<int16_t> input(doc.audio.data.size() / sizeof(int16_t));
  std::memcpy(input.data(), doc.audio.data.data(), input.size() * sizeof(int16_t));
  std::vector<int16_t> converted;
  // The commit step is left empty: installation happens below, on this thread, and only after
  // RunLongWork reports success.
  LongWork work{.title = "Resampling",
                .compute =
                    [&](const std::function<bool(double)>& progress) {
                      // The converter's own reports; a stop leaves |converted| empty.
                      bool going = true;
                      // ResampleWholeFile reports progress through the inner lambda, which keeps
                      // the last answer so that a stop makes compute return false.
                      converted = ResampleWholeFile(input, channels, conversion.ratio, 0,
                                                    [&](double f) { return going = progress(f); });
                      return going;
                    },
                .commit = {}};
  // A cancel leaves the document untouched, though playback is already stopped and the progress
  // line already logged.
  if (!c.RunLongWork(work)) return false;
  // Releases the input copy before installation, so it is not held alongside the document's own
  // audio and the converted result.
  input = {};

  ViewSelection& view = c.Selection();
  // Read before the conversion, because the regions line depends on whether instrument regions
  // existed to be adjusted.
  const bool regions = doc.instrument.hasInstrument && !doc.instrument.regions.empty();
  // Nothing recorded before the conversion describes the new audio: an entry
  // restored now would put positions of the old rate onto it, so the
  // conversion records none and clears the history.
  EditTransaction edit = EditTransaction::WithoutUndo(doc);
  // Announced before ApplyRateConversion swaps the data in, as the processing runner does before
  // its own commit.
  doc.NotifyAudioAboutToChange();
  // Hands over the audio, the instrument and the view selection together with the conversion, so
  // one call installs the new samples and carries the positions over.
  ApplyRateConversion(doc.audio, doc.instrument, view, std::move(converted), conversion);
  LogLine(c, texts.resampledLog);
  LogLine(c, texts.rateLog);
  if (regions) LogLine(c, texts.regionsLog);
  LogLine(c, texts.pitchLog);
  doc.undoHistory.Clear();
  // SelectionMoved::kYes because the view selection was handed to ApplyRateConversion above.
  edit.Commit(DocumentChange::kAudio, SelectionMoved::kYes);
  // For example, a 10.00 s sample after double time logs 5.00 s, taken from the installed data.
  if (texts.completeLog) LogLine(c, texts.completeLog(DurationSeconds(doc.audio)));
  if (!texts.finalBox.empty()) ShowMessage(texts.finalBox, MessageIcon::Information);
  return true;
}

// With no document this returns false silently; a document without audio shows the shared no-audio
// text.
bool HasAudio(CommandContext& c) {
  if (!c.Document()) return false;
  if (c.HasAudio()) return true;
  ShowMessage(kNoAudioText);
  return false;
}

// Needs a document, so every caller runs it after HasAudio; only 16-bit passes, because Convert
// reads the samples as int16.
bool Is16Bit(const CommandContext& c, const char* message) {
  if (c.Document()->audio.format.wBitsPerSample == 16) return true;
  ShowMessage(message);
  return false;
}

constexpr const char* kDepthTextLong = "Currently only 16-bit audio is supported for this operation.";
constexpr const char* kDepthTextShort = "Currently only 16-bit audio is supported.";

void OnDoubleTime(CommandContext& c) {
  if (!HasAudio(c)) return;
  const double seconds = DurationSeconds(c.Document()->audio);
  // Here the question comes before the depth check, so a file that is not 16-bit is refused only
  // after the user confirms.
  if (!AskYesNo(Format("This will double the speed of the sample (pitch up 12 semitones) for the EP-40 workflow.\n\n"
                       "Current length: %.2f seconds\nNew length: %.2f seconds\n\n"
                       "The global pitch will be set to -12 semitones so the EP-40 plays it back at correct pitch."
                       "\n\nThis operation cannot be undone. Continue?",
                       seconds, seconds * 0.5),
                MessageIcon::Warning))
    return;
  if (!Is16Bit(c, kDepthTextLong)) return;
  // Ratio 2.0 halves the length (10.00 s to 5.00 s), and a global pitch of -12 compensates for the
  // octave up.
  Convert(c, {.ratio = 2.0, .scaling = FrameScaling::kHalve, .globalPitch = -12},
          {.progressLog = "Double-time: Resampling audio at 2x speed...",
           .resampledLog = "Double-time: Audio resampled successfully.",
           .regionsLog = "Double-time: Adjusting region boundaries...",
           .pitchLog = "Double-time: Global pitch set to -12 semitones.",
           .completeLog =
               [](double s) {
                 return Format("Double-time complete! New length: %.2f seconds. Global pitch: -12 semitones.", s);
               },
           .finalBox = "Double-time operation complete!\n\nThe sample is now at 2x speed (half the length).\n"
                       "Global pitch is set to -12 semitones.\n\nNote: Check and touch up the loop points for "
                       "clicks.\nLoad this into your EP-40 and it will play back at the correct pitch and duration!"});
}

void OnSp1200Repitch(CommandContext& c) {
  // Unlike double time, the depth is checked before the question is asked.
  if (!HasAudio(c) || !Is16Bit(c, kDepthTextLong)) return;
  const double seconds = DurationSeconds(c.Document()->audio);
  if (!AskYesNo(Format("This will speed up the sample (simulating 33 -> 45 RPM) for the EP-40 workflow.\n\n"
                       "Pitch Change: +5 Semitones\nSpeed Factor: %.4fx\nCurrent length: %.2f seconds\n"
                       "New length: %.2f seconds\n\nThe global pitch will be set to -5 semitones so the EP-40 plays "
                       "it back at correct pitch.\nThis saves memory and adds the classic SP-1200 alias texture.\n\n"
                       "This operation cannot be undone. Continue?",
                       kSp1200Ratio, seconds, seconds / kSp1200Ratio),
                MessageIcon::Question))
    return;
  // Unlike double time, the scaling is kDivideByRatio, tied to kSp1200Ratio instead of a fixed
  // factor of two.
  Convert(c, {.ratio = kSp1200Ratio, .scaling = FrameScaling::kDivideByRatio, .globalPitch = -5},
          {.progressLog = "SP-1200 Trick: Resampling audio (+5 semitones)...",
           .resampledLog = "SP-1200 Trick: Audio resampled successfully.",
           .regionsLog = "SP-1200 Trick: Adjusting region boundaries...",
           .pitchLog = "SP-1200 Trick: Global pitch set to -5 semitones.",
           .completeLog =
               [](double s) {
                 return Format("SP-1200 repitch complete! New length: %.2f seconds. Global pitch: -5 semitones.", s);
               },
           .finalBox = "Operation complete!\n\nThe sample is now pitched up +5 semitones (shorter).\n"
                       "Global pitch is set to -5 semitones.\n\nNote: Check your loop points for clicks."});
}

// A plain conversion to |target| (44.1, 22.05 or 16 kHz): duration and pitch
// stay, only the rate changes.
void OnPlainConversion(CommandContext& c, uint32_t target) {
  if (!HasAudio(c)) return;
  // Only the 16 kHz target uses the longer depth text.
  const char* depthText = target == 16000 ? kDepthTextLong : kDepthTextShort;
  if (!Is16Bit(c, depthText)) return;
  const int rate = static_cast<int>(c.Document()->audio.format.nSamplesPerSec);
  const int t = static_cast<int>(target);
  // The 44.1 kHz target only downsamples, refusing 44100 Hz and any lower rate; the 22050 and
  // 16000 targets refuse only an exact match, so they can also convert upward.
  if (target == 44100 && rate <= 44100) {
    ShowMessage(Format("Sample rate is already %d Hz. Use this function to resample down from higher samplerate.", rate));
    return;
  }
  if (target == 22050 && rate == 22050) {
    ShowMessage("Already at 22050 Hz.");
    return;
  }
  if (target == 16000 && rate == 16000) {
    ShowMessage("The sample is already at 16000 Hz.");
    return;
  }
  const std::string question =
      target == 16000
          ? Format("This will convert the sample rate from %d Hz to %d Hz.\n\nThe pitch and duration of the audio "
                   "will be preserved.\n\nThis operation cannot be undone. Do you want to continue?",
                   rate, t)
          : Format("Convert sample rate from %d Hz to %d Hz?\n\nDuration and pitch will remain unchanged.\n\n"
                   "This operation cannot be undone. Continue?",
                   rate, t);
  if (!AskYesNo(question, MessageIcon::Warning)) return;
  // Speed factor for the resampler: 48000 Hz to 22050 Hz gives 48000 / 22050 = 2.177, and the
  // scale passed with kMultiply is its inverse, 0.459.
  const double ratio = static_cast<double>(rate) / target;
  ConversionTexts texts{
      .progressLog = Format("Converting sample rate: %d Hz \xE2\x86\x92 %d Hz (speedFactor = %.3f)...", rate, t, ratio),
      .resampledLog = "Sample rate updated in WAV format.",
      .regionsLog = "Adjusting region boundaries..."};
  // The 44.1 and 22.05 kHz targets log a completion line; the 16 kHz target logs none and shows
  // the final box instead.
  if (target == 44100)
    texts.completeLog = [rate](double) {
      return Format("Sample rate conversion complete! %d Hz \xE2\x86\x92 %d Hz", rate, 44100);
    };
  else if (target == 22050)
    texts.completeLog = [rate](double) { return Format("Sample rate conversion complete! %d Hz to %d Hz", rate, 22050); };
  if (target == 16000) texts.finalBox = "Sample rate conversion to 16000 Hz is complete.";
  // No global pitch is given, because a plain conversion keeps both pitch and length.
  Convert(c,
          {.ratio = ratio,
           .targetRate = target,
           .scaling = FrameScaling::kMultiply,
           .scale = static_cast<double>(target) / rate},
          texts);
}

void OnResampleTo46875(CommandContext& c) {
  if (!HasAudio(c) || !Is16Bit(c, kDepthTextShort)) return;
  const int rate = static_cast<int>(c.Document()->audio.format.nSamplesPerSec);
  // Only an exact 46875 Hz is refused; lower rates are converted up and higher ones down.
  if (rate == 46875) {
    ShowMessage(Format("Sample rate is already %d Hz.", rate));
    return;
  }
  const char* direction = rate < 46875 ? "up" : "down";
  if (!AskYesNo(Format("Convert sample rate from %d Hz to %d Hz?\n\nDirection: Resampling %s\nDuration and pitch "
                       "will remain unchanged.\n\nThis operation cannot be undone. Continue?",
                       rate, 46875, direction),
                MessageIcon::Warning))
    return;
  // For example, 44100 Hz gives 0.941 (up) and 96000 Hz gives 2.048 (down); the scale is 46875 /
  // rate.
  const double ratio = rate / 46875.0;
  Convert(c, {.ratio = ratio, .targetRate = 46875, .scaling = FrameScaling::kMultiply, .scale = 46875.0 / rate},
          {.progressLog = Format("Converting sample rate: %d Hz \xE2\x86\x92 %d Hz (speedFactor = %.3f, %s)...", rate,
                                 46875, ratio, direction),
           .resampledLog = "Sample rate updated in WAV format.",
           .regionsLog = "Adjusting region boundaries...",
           .completeLog =
               [rate, direction](double) {
                 return Format("Sample rate conversion complete! %d Hz \xE2\x86\x92 %d Hz (%s)", rate, 46875, direction);
               }});
}

void OnResampleTo22kDoubleTime(CommandContext& c) {
  // There is no check for a rate already at 22050 Hz, because the speed doubling applies anyway.
  if (!HasAudio(c) || !Is16Bit(c, kDepthTextShort)) return;
  const int rate = static_cast<int>(c.Document()->audio.format.nSamplesPerSec);
  const double seconds = DurationSeconds(c.Document()->audio);
  if (!AskYesNo(Format("This will:\nConvert sample rate: %d Hz to %d Hz\nDouble the speed (pitch up 12 semitones)\n"
                       "Adjust the pitch to -12 semitones\n\nCurrent length: %.2f seconds\nNew length: %.2f seconds "
                       "(halved)\n\nThis operation cannot be undone. Continue?",
                       rate, 22050, seconds, seconds * 0.5),
                MessageIcon::Warning))
    return;
  // Rate change and double speed happen in one pass: 44100 Hz gives 44100 / 22050 x 2 = 4.0 with
  // scale 0.25, so 10.00 s at 44100 Hz becomes 5.00 s at 22050 Hz.
  const double ratio = rate / 22050.0 * 2.0;
  Convert(c,
          {.ratio = ratio, .targetRate = 22050, .scaling = FrameScaling::kMultiply, .scale = 1.0 / ratio,
           .globalPitch = -12},
          {.progressLog = Format("Combined operation:,   Sample rate: %d Hz to %d Hz (factor = %.3f),   Speed: 2x "
                                 "(factor = %.1f),   Combined speedFactor = %.3f",
                                 rate, 22050, rate / 22050.0, 2.0, ratio),
           .resampledLog = "Resampling complete (single pass).",
           .rateLog = Format("Sample rate updated to %d Hz.", 22050),
           .regionsLog = "Adjusting region boundaries...",
           .pitchLog = "Global pitch set to -12 semitones.",
           .completeLog =
               [rate](double s) {
                 return Format("Combined operation complete!, Sample rate: %d Hz yo %d Hz, Duration: %.2f seconds "
                               "(halved), Global pitch: -12 semitones",
                               rate, 22050, s);
               },
           .finalBox = Format("Operation complete!\n\nSample rate: %d Hz -> %d Hz\nSpeed: 2x (duration halved)\n"
                              "Pitch: Up 12 semitones (compensated by -12)\nNote: Check and touch up the loop points "
                              "for clicks.\n\nLoad this into your EP-40 and it will play at correct pitch!\n\nBonus: "
                              "The file is now ~4x smaller!",
                              rate, 22050)});
}

// Only in the spare menu: a quiet conversion to 16 kHz at double speed.
void OnResampleTo16kDoubleTime(CommandContext& c) {
  if (!HasAudio(c) || !Is16Bit(c, kDepthTextLong)) return;
  const int rate = static_cast<int>(c.Document()->audio.format.nSamplesPerSec);
  if (!AskYesNo(Format("This will perform a combined operation:\n1. Resample from %d Hz to %d Hz.\n2. Double the "
                       "speed (pitch up 12 semitones).\n3. Set global pitch to -12 to compensate.\n\nThe final audio "
                       "will be half the original duration and at a 16kHz sample rate.\nThis operation cannot be "
                       "undone. Continue?",
                       rate, 16000),
                MessageIcon::Warning))
    return;
  // 48000 Hz gives 48000 / 16000 x 2 = 6.0 and scale 1/6; only the completion line and the final
  // box are set, so no other line is logged.
  const double ratio = rate / 16000.0 * 2.0;
  Convert(c,
          {.ratio = ratio, .targetRate = 16000, .scaling = FrameScaling::kMultiply, .scale = 1.0 / ratio,
           .globalPitch = -12},
          {.completeLog =
               [](double s) {
                 return Format("Combined operation complete! New rate: %d Hz, New duration: %.2f seconds, Global "
                               "pitch: -12 semitones.",
                               16000, s);
               },
           .finalBox = Format("Operation complete!\n\nSample rate: %d Hz -> %d Hz\nSpeed: 2x (duration halved)\n"
                              "Pitch: Compensated with global pitch of -12.\n\nNote: Please check and adjust loop "
                              "points if necessary.",
                              rate, 16000)});
}

}  // namespace

// Each handler does its own audio, depth and confirmation checks before Convert runs.
void DeclareRateCommands(CommandRegistry& r) {
  const char* menu = "&ReTime";  // shown as "ReT&ime/ReSample"
  r.Add({.id = cmd::kDoubleTime, .text = "Double Time (pitch shift +12)", .menus = {{menu, 100}}, .run = OnDoubleTime});
  r.Add({.id = cmd::kSp1200Repitch, .text = "SP-1200 Repitch (+5 semi)", .menus = {{menu, 101}},
         .run = OnSp1200Repitch});
  r.Add({.id = cmd::kResampleTo44k, .text = "Downsample to 44kHz", .menus = {{menu, 200}},
         .run = [](CommandContext& c) { OnPlainConversion(c, 44100); }});
  r.Add({.id = cmd::kResampleTo22k, .text = "Downsample to 22kHz", .menus = {{menu, 201}},
         .run = [](CommandContext& c) { OnPlainConversion(c, 22050); }});
  r.Add({.id = cmd::kResampleTo22kDoubleTime, .text = "Downsample to 22kHz with Double Time", .menus = {{menu, 202}},
         .run = OnResampleTo22kDoubleTime});
  r.Add({.id = cmd::kResampleTo46875, .text = "Resample to 46.875kHz (Medieval)", .menus = {{menu, 203}},
         .run = OnResampleTo46875});
  r.Add({.id = cmd::kResampleTo16k, .text = "Downsample to 16kHz (voice)", .menus = {{menu, 204}},
         .run = [](CommandContext& c) { OnPlainConversion(c, 16000); }});
  // Declared with no .menus place, unlike every other entry above.
  r.Add({.id = cmd::kResampleTo16kDoubleTime, .text = "Resample to 16kHz with Double Time",
         .run = OnResampleTo16kDoubleTime});
}

}  // namespace zandrel
