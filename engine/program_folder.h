#pragma once

// The run lock's former name, kept only until DownTxtThread.cpp includes run_lock.h; nothing
// else may include it.
#include "run_lock.h"
