/*
 * Implements the tool dialogs with Qt: each Run method builds its dialog over the stored parent
 * and runs it modally with exec(). It then turns the outcome into a result, or std::nullopt. Each
 * dialog lives only for the call, so every result is read from it before it is destroyed.
 */
#include "tools/ui/qt_tool_dialogs.h"

#include <QDialog>

#include "tools/ui/loop_sampler_dlg.h"
#include "tools/ui/multisample_dlg.h"
#include "tools/ui/play_instrument_dlg.h"
#include "tools/ui/render_akai_dlg.h"

namespace zandrel {

std::optional<PlayerEnvelope> QtToolDialogs::RunMiniSamplerPlayer(const CWavLoader& audio,
                                                                   const InstrumentData& instrument) {
  CPlayInstrumentDlg dialog(&audio, &instrument, parent_);
  dialog.exec();
  // Whatever button closed the player, only a changed envelope is returned, because exec()'s
  // result is not checked here.
  if (!dialog.EnvelopeChanged()) return std::nullopt;
  return PlayerEnvelope{dialog.KeptAttack(), dialog.KeptRelease()};
}

void QtToolDialogs::RunLoopMaker(const CWavLoader& audio, const InstrumentData& instrument,
                                 std::function<void(int rootNote)> audition) {
  CRenderAkaiDlg dialog(&audio, &instrument, std::move(audition), parent_);
  dialog.exec();
}

std::optional<MultisampleResult> QtToolDialogs::RunMultisampleRobot() {
  CMultisampleDLG dialog(parent_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return MultisampleResult{dialog.ResultAudio(), dialog.ResultRegions()};
}

std::optional<LoopSamplerTake> QtToolDialogs::RunCircularLoopSampler(LogSink* log) {
  CLoopSamplerDlg dialog(log, parent_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return LoopSamplerTake{dialog.Result(), dialog.TempoText(), dialog.BarsText()};
}

}  // namespace zandrel
