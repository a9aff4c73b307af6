// Main thread unless a declaration says otherwise.
#pragma once
