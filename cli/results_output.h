// korvel-find's output of the results: whole records only, formatted on several
// threads and written in order.
#pragma once
#include "cli/find_options.h"
#include "cli/whole_records.h"
#include "engine/content.h"
#include "engine/search.h"

// Prints the results of the last run, with their content classes when pContent is
// given (one entry per row): 0 when all was written, 128 + n when stopped by signal n,
// 1 on a write error (errno tells which). Throws std::bad_alloc without memory.
int PrintResults(const SEARCHREQUEST& req, const Options& opt,
                 const CONTENTENTRY* pContent = nullptr);
