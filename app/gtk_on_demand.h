#pragma once

/// Loads the GUI toolkit (GTK 3) into the process on first use. The updater does not link it:
/// a run without a display, the common case on a server or in a script, then starts without
/// mapping the toolkit's hundred libraries, and a machine without GTK can still update.
/// Every GTK and GLib function that app/ calls is forwarded to the loaded library
/// (gtk_on_demand.cpp); calling one when loading failed ends the process with a message.
/// Returns false when the library cannot be loaded. Any thread; the first call loads.
bool LoadWindowToolkit();
