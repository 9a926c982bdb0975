/*
 * Hands the micro synth request to a modal CSimpleSynthDlg, and parameter requests to
 * RunParameterDialog, both shown over parent_.
 */
#include "sound_design/ui/qt_sound_design_dialogs.h"

#include "sound_design/ui/simple_synth_dlg.h"
#include "widgets/parameter_dialog.h"

namespace zandrel {

bool QtSoundDesignDialogs::RunMicroSynth(const MicroSynthRequest& request, MicroSynthChoice& choice) {
  CSimpleSynthDlg dialog(parent_);
  dialog.source = request.source;
  dialog.sampleRate = request.sampleRate;
  dialog.channels = request.channels;
  dialog.rootNote = request.rootNote;
  // If the dialog is not accepted, choice is left untouched and false is returned.
  if (dialog.exec() != QDialog::Accepted) return false;
  // The choice is moved out of the dialog, which is destroyed when this returns.
  choice = std::move(dialog.choice);
  return true;
}

std::optional<ParameterValues> QtSoundDesignDialogs::AskParameters(const ParameterDialogRequest& request) {
  return RunParameterDialog(request, parent_);
}

}  // namespace zandrel
