#pragma once
// The scan job makes engines through the factory, so it is a job like the
// others; this path stays for code that still includes it.
#include "jobs/ScanJob.h"
