// The --json summary: one JSON object on one line of standard output.
#pragma once

#include <cstdio>

#include "job_report.h"
#include "terminal_job.h"

void PrintJsonSummary(std::FILE* out, const JobResult& result, JobKind kind, bool moveFiles);
