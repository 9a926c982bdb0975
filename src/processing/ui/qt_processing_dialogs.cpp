/*
 * Each method builds its dialog on the stack over parent_ and runs it modally. Only an accepted
 * dialog writes results back into the caller's struct and returns true; on cancel the caller's
 * values are left unchanged.
 */
#include "processing/ui/qt_processing_dialogs.h"

#include "processing/ui/chop_tempo_dialogs.h"
#include "processing/ui/pitch_dialogs.h"
#include "widgets/parameter_dialog.h"

namespace zandrel {

bool QtProcessingDialogs::RunTimeStretch(TimeStretchValues& v) {
  CTimestretchDlg dialog(v, parent_);
  if (dialog.exec() != QDialog::Accepted) return false;
  v = dialog.values;
  return true;
}

bool QtProcessingDialogs::RunPitchShift(int& semitones) {
  CPitchShiftDlg dialog(parent_);
  if (dialog.exec() != QDialog::Accepted) return false;
  semitones = dialog.semitones;
  return true;
}

bool QtProcessingDialogs::RunPitchCorrection(PitchCorrectionValues& v) {
  CPitchCorrectDlg dialog(v, parent_);
  if (dialog.exec() != QDialog::Accepted) return false;
  v = dialog.values;
  return true;
}

bool QtProcessingDialogs::RunAutoChop(AutoChopValues& values) {
  CAutoChopDlg dlg(parent_);
  // The inputs are set after construction but before exec, so the dialog's exec sees them.
  dlg.threshold = values.threshold;
  dlg.minimalSpacing = values.minSpacingMs;
  dlg.helpText = values.helpText;
  // helpText goes in only; just the threshold and spacing come back.
  if (dlg.exec() != QDialog::Accepted) return false;
  values.threshold = dlg.threshold;
  values.minSpacingMs = dlg.minimalSpacing;
  return true;
}

bool QtProcessingDialogs::RunAdjustToBpm(AdjustToBpmValues& values) {
  CAdjustToBpmDlg dlg(values, parent_);
  if (dlg.exec() != QDialog::Accepted) return false;
  // Only the tempo and the target length come back from the form.
  values.bpm = dlg.Form().Bpm();
  values.targetLength = dlg.Form().TargetLength();
  return true;
}

std::optional<ParameterValues> QtProcessingDialogs::AskParameters(const ParameterDialogRequest& request) {
  return RunParameterDialog(request, parent_);
}

}  // namespace zandrel
