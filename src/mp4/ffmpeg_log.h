// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// FFmpeg's libraries talk on standard error about files they read and rewrite (a cut-off
// fragment, the second pass of a rewrite); the program keeps its console for its own
// failures. The recorder's rewrite and Review's reading both turn that talk off here.

namespace orvanta {

// Leaves FFmpeg's log only its fatal errors, for the whole process; called by everything
// that reads files with FFmpeg, before it opens one. Any thread may call it, any number of
// times.
void quiet_ffmpeg_logs();

}  // namespace orvanta
