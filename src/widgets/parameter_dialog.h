// The knob dialog (CUniversalDlg) for a core parameter request
// (platform/parameter_dialogs.h): the feature's Qt dialog implementations
// answer their AskParameters with it. The dialog keeps each tool's values in
// its parameter file. User-interface thread only.
#pragma once

#include <optional>

#include "platform/parameter_dialogs.h"

class QWidget;

namespace zandrel {

// Shows the request's title, knobs and texts modally over |parent|, with its
// live preview when it has one; the knobs' values when the user left with
// OK, nothing otherwise.
std::optional<ParameterValues> RunParameterDialog(const ParameterDialogRequest& request, QWidget* parent);

}  // namespace zandrel
