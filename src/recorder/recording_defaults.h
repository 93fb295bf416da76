// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a recording is unless the user says otherwise, in one place: the settings' defaults,
// the recorder's and every camera's session take them from here.

namespace orvanta {

inline constexpr int RECORD_CHUNK_MINUTES = 5;  // length of one file
inline constexpr int RECORD_MAX_MINUTES = 60;   // the session limit
// Files play at this rate whatever the camera delivers: each 1/fps slot holds the newest
// frame captured by its end.
inline constexpr double RECORD_FPS = 20.0;
inline constexpr const char* RECORD_FOURCC = "mp4v";  // MPEG-4 Part 2, the only codec written

}  // namespace orvanta
