// What the C library's dynamic loader makes of this processor: the value of
// $PLATFORM, and the glibc-hwcaps subdirectories that it searches first.
#pragma once

// The loader's platform name for programs of the machine that the launcher is
// built for, or nullptr where it is the kernel's AT_PLATFORM name for that machine.
const char* host_loader_platform();

// The x86-64 micro-architecture level that this processor supports (1 to 4: the
// glibc-hwcaps subdirectories x86-64-v2 to x86-64-v4 up to it are searched), or 0
// on other machines.
int host_x86_64_level();
