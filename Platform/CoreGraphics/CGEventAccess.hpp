// Whether the program may post and change events (the Accessibility permission), and asking for it.
// Main thread.
#pragma once

// True when the program has the Accessibility permission.
bool CGPreflightPostEventAccess();
// Shows the system's request when the user was never asked; true when the permission is granted.
bool CGRequestPostEventAccess();
