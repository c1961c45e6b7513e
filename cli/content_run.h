// korvel-find --content: the name groups of the results split into content classes,
// with a progress line of its own on a terminal.
#pragma once
#include "engine/content.h"

// Compares the groups of req's result table: 0 with *ppEntries (one per row, freed
// with delete[]), 130 when interrupted, 1 without memory (a message said so).
int CompareContent(SEARCHREQUEST& req, bool fProgress, CONTENTENTRY** ppEntries);
