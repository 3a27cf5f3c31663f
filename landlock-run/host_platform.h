// The value of $PLATFORM that the C library's dynamic loader uses on this machine.
#pragma once

// The loader's platform name for programs of the machine that the launcher is
// built for, or nullptr where it is the kernel's AT_PLATFORM name for that machine.
const char* host_loader_platform();
