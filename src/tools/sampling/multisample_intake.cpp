/*
 * Puts a finished multisample run into the document as mono 16-bit PCM at the multisample rate,
 * with one instrument region per recorded note, as one undoable replacement. Empty audio or an
 * empty region list is refused with a message and leaves the document untouched. Once the edit
 * transaction is begun, the audio is swapped in, the instrument is reset and refilled, and the
 * transaction is committed before the completion is logged.
 */
#include "tools/sampling/multisample_intake.h"

#include <cstring>

#include "document/edit_transaction.h"
#include "platform/log_sink.h"
#include "platform/message_host.h"
#include "tools/sampling/multisample_run.h"

namespace zandrel {

bool TakeMultisampleIntoDocument(CQuorvelDoc& doc, std::span<const int16_t> audio, std::span<const Region> regions) {
  if (audio.empty()) {
    ShowMessage("No audio data was recorded.");
    return false;
  }
  if (regions.empty()) {
    ShowMessage("No regions were created.");
    return false;
  }
  doc.NotifyAudioAboutToChange();
  // The run's audio is built apart and put in place of the document's,
  // which becomes the undo snapshot as it lies: no copy of it on this thread.
  std::optional<EditTransaction> edit = EditTransaction::BeginReplacingAudio(doc, kMultisampleUndoText);
  // When no transaction can be begun, false is returned with no message, and only the change
  // notice above has happened.
  if (!edit) return false;

  // The old file's chunks, loop points and settings describe another sample.
  edit->AudioReplaced();
  doc.NotifyAudioAboutToChange();
  doc.instrument.Reset();
  CWavLoader run;
  PcmFormat& format = run.format;
  format.wFormatTag = kWaveFormatPcm;
  format.nChannels = 1;
  format.nSamplesPerSec = kMultisampleRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<uint16_t>(format.wBitsPerSample * format.nChannels / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  // The samples are copied byte for byte, in host byte order.
  run.data.resize(audio.size_bytes());
  std::memcpy(run.data.data(), audio.data(), audio.size_bytes());
  edit->ReplaceAudio(std::move(run));

  InstrumentData& inst = doc.instrument;
  inst.hasInstrument = true;
  inst.regions.assign(regions.begin(), regions.end());
  // Regions cannot be empty here because of the check above, so front and back exist; stretching
  // them makes the key map cover every key 0..127.
  inst.regions.front().loKey = 0;
  inst.regions.back().hiKey = 127;
  InstrumentParams& p = inst.params;
  p.playMode = "key";
  p.rootNote = 60;
  // The root is the first region root that is a C, or 60 if none is: roots 62, 67, 72 give 72.
  for (const Region& r : inst.regions) {
    if (r.rootNote % 12 == 0) {
      p.rootNote = r.rootNote;
      break;
    }
  }
  p.pitch = 0;
  p.pan = 0;
  p.amplitude = 100;
  p.attack = 0;
  p.release = 0;
  p.timeMode = "off";
  p.sampleMode = "multi";
  p.bpm = 120.0f;
  p.beats = 4;
  p.loopStart = kNoLoop;
  p.loopEnd = kNoLoop;
  p.smplUnityNote = -1;

  edit->Commit(DocumentChange::kReplaced);
  LogF(doc.GetLog(), "Multisample complete!\n\nRegions created: %d\nTotal samples: %lld",
       static_cast<int>(inst.regions.size()), static_cast<long long>(doc.audio.FrameCount()));
  return true;
}

}  // namespace zandrel
