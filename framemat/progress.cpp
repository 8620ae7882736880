/*
 * progress.cpp - framemat's progress line (see progress.h).
 */
#include "progress.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <platform/console.h>
#include <platform/module.h>

namespace {

const double kRedrawSeconds = 0.1;
// The clock is looked at once every this many records, or this many bytes.
const unsigned kTicksPerLook = 64;
const int64_t kBytesPerLook = 1 << 20;
const double kMegabyte = 1024.0 * 1024.0;

double seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

void draw(Progress *progress, double now)
{
    char line[160];
    double elapsed = now - progress->start;
    double rate = elapsed > 0 ? (double)progress->counts->records / elapsed : 0;
    double done = (double)progress->counts->bytes / kMegabyte;
    int length;
    if (progress->total >= 0)
        length = snprintf(line, sizeof line, "%s %.1f / %.1f MB, %lld 帧, %.0f 帧/秒",
                          progress->label, done, (double)progress->total / kMegabyte,
                          (long long)progress->counts->records, rate);
    else
        length = snprintf(line, sizeof line, "%s %.1f MB, %lld 帧, %.0f 帧/秒", progress->label,
                          done, (long long)progress->counts->records, rate);
    if (length < 0)
        return;
    size_t width = (size_t)length < sizeof line ? (size_t)length : sizeof line - 1;
    // Spaces over what is left of a longer line before it.
    size_t pad = progress->width > width ? progress->width - width : 0;
    // The line is GBK, as every message; the terminal gets it in its own
    // encoding (its columns are the GBK bytes: two for each Chinese
    // character).
    fputc('\r', stderr);
    platform::printText(stderr, line);
    fprintf(stderr, "%*s", (int)pad, "");
    fflush(stderr);
    progress->width = width > progress->width ? width : progress->width;
    progress->drawn = now;
}

}  // namespace

void progressInit(Progress *progress)
{
    memset(progress, 0, sizeof *progress);
    progress->shown = platform::stderrIsTerminal();
    progress->total = -1;
    progress->label = "";
    progress->counts = NULL;
}

void progressPass(Progress *progress, const char *label, int64_t total, const FrameCounts *counts)
{
    progress->label = label;
    progress->total = total;
    progress->counts = counts;
    progress->start = seconds();
    progress->drawn = progress->start;
    progress->ticks = 0;
    progress->looked = 0;
}

void progressTick(Progress *progress)
{
    if (!progress->shown || progress->counts == NULL)
        return;
    if (++progress->ticks % kTicksPerLook != 0 &&
        progress->counts->bytes - progress->looked < kBytesPerLook)
        return;
    progress->looked = progress->counts->bytes;
    double now = seconds();
    if (now - progress->drawn >= kRedrawSeconds)
        draw(progress, now);
}

void progressEnd(Progress *progress)
{
    if (!progress->shown || progress->width == 0)
        return;
    fprintf(stderr, "\r%*s\r", (int)progress->width, "");
    fflush(stderr);
    progress->width = 0;
}
