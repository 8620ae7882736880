/*
 * progress.h - framemat's progress line: on a terminal's standard error only,
 * one line with the bytes read through (and the total, for a file), the
 * records found and their rate, redrawn at most ten times a second and erased
 * at the end. Nothing at all when standard error is not a terminal, and
 * nothing ever on standard output.
 */
#ifndef FRAMEMAT_PROGRESS_H
#define FRAMEMAT_PROGRESS_H

#include <stddef.h>
#include <stdint.h>

#include "frames.h"

struct Progress {
    bool shown;                 // standard error is a terminal
    const char *label;          // what the pass does
    int64_t total;              // bytes of the file, -1 for a stream
    const FrameCounts *counts;  // kept by the reader of the pass
    double start;               // seconds, of the pass
    double drawn;               // when the line was last drawn
    size_t width;               // bytes of the line drawn, 0 when none is
    unsigned ticks;
    int64_t looked;  // counts.bytes when the clock was last looked at
};

// Readies progress (no line yet); shown when standard error is a terminal.
void progressInit(Progress *progress);

// Starts a pass over total bytes (-1: not known) named by label, whose
// reader keeps counts (from 0).
void progressPass(Progress *progress, const char *label, int64_t total, const FrameCounts *counts);

// Redraws the line when a tenth of a second has gone since it was last drawn.
void progressTick(Progress *progress);

// Erases the line.
void progressEnd(Progress *progress);

#endif
