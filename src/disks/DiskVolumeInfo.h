#pragma once
// The disk list's entries and target rows are core types: the scan job takes them.
#include "core/ScanTarget.h"
