#pragma once
// The factory is above every engine, in deepscan; this path stays for code
// that still includes it from above that layer.
#include "deepscan/EngineFactory.h"
