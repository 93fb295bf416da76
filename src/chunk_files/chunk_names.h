#pragma once
// How chunk files are named: after the local wall-clock time of the file's first frame,
// never taking a name that is already there.

#include <ctime>
#include <string>

#include "platform/clock.h"

namespace orvanta {

// The clock's reading as local wall-clock time, the time that names the files.
std::tm local_time(TimePoint t);

// chunk_file_name("rec", 0, <2026-12-15 10:15:00>) => "rec/cam0_20261215_101500.mp4"
// (the folder and the name joined with the platform's separator).
std::string chunk_file_name(const std::string& save_dir, int cam_index, const std::tm& local);

// free_file_name("rec/cam0_20261215_101500.mp4") => the same path when no such file exists,
// else "rec/cam0_20261215_101500_1.mp4", "_2", ... whichever is free first.
std::string free_file_name(const std::string& path);

}  // namespace orvanta
