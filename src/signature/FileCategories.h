#pragma once
// The category lists are below the scan log, which files records by them;
// this path stays for code that still includes it.
#include "scanlog/FileCategories.h"
