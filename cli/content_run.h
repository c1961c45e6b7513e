// korvel-find --content: the name groups of the results split into content classes,
// with its progress on korvel-find's progress line.
#pragma once
#include "cli/progress_line.h"
#include "engine/content.h"

// Compares the groups of req's result table: 0 with *ppEntries (one per row, freed
// with delete[]), 128 + n when stopped by signal n, 1 without memory (a message said so).
int CompareContent(SEARCHREQUEST& req, ProgressLine& progress, CONTENTENTRY** ppEntries);
