#pragma once
// The editor's modal message box. This process has no window system of its own yet, so a
// dialog that may be shown is written to the console instead and no button counts as chosen.

#include "Runtime/Core/Containers/String.h"

// True when the accepting button was chosen. Refused (reported, nothing shown, false) off the
// main thread and in batch mode, where nobody could answer. An empty cancel text asks for a
// single button.
bool DisplayDialog(const core::string& title, const core::string& message, const core::string& okButton,
                   const core::string& cancelButton);
