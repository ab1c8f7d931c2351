// The options dialog, shown through the host's dialog service (handed over at load time), so it
// works whatever toolkit the host is built with.
#pragma once

#include "wcx_interface.h"

namespace vorlit {

// The dialog's form text, in the host's form-description language.
extern const char kOptionsForm[];
extern const unsigned kOptionsFormSize;

// Keeps the host's dialog functions; forgets them again.
void dialogs_attach(const ExtStartupInfo* info);
void dialogs_detach();

// Loads the settings and shows the dialog with the check boxes set from them. OK stores the
// check boxes (1 or 0) and saves the settings; Cancel changes nothing. Without the host's dialog
// service nothing is shown.
void configure_packer();

}  // namespace vorlit
