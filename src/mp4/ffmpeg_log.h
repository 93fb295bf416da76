// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// FFmpeg's libraries talk on standard error about files they read and rewrite (a cut-off
// fragment, the second pass of a rewrite) and encoders about what they did (libx264's
// statistics at every close); the program keeps its console for its own failures. The
// readers and the encoders all turn that talk off here.

namespace orvanta {

// Leaves FFmpeg's log only its fatal errors, for the whole process; called by everything
// that reads or encodes with FFmpeg, before it opens a file or an encoder. Any thread may call it,
// any number of times.
void quiet_ffmpeg_logs();

}  // namespace orvanta
