// korvel-find's output of the results: whole records only, formatted on several
// threads and written in order.
#pragma once
#include <csignal>

#include "cli/find_options.h"
#include "engine/content.h"
#include "engine/search.h"

// Set by the interrupt handler: the output stops at the end of a record.
extern volatile sig_atomic_t gInterrupted;

// Prints the results of the last run, with their content classes when pContent is
// given (one entry per row): 0 when all was written, 130 when interrupted, 1 on a
// write error (errno tells which). Throws std::bad_alloc without memory.
int PrintResults(const SEARCHREQUEST& req, Format format, const CONTENTENTRY* pContent = nullptr);
