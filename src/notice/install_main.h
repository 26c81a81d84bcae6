// Start-up and run of Install inside an existing QApplication.
#pragma once

namespace notice {

// Opens the machine store (creating it when missing), shows the sync notice window centred
// on the primary screen, starts the countdown and runs the event loop until Install ends.
// Returns the exit code: -1 when the machine store cannot be opened or created (no window
// is shown and no message given), 0 on OK, on closing the window and at the countdown's end.
int RunInstall();

}  // namespace notice
