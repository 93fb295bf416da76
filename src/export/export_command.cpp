// SPDX-License-Identifier: GPL-2.0-or-later
#include "export/export_command.h"

#include <cctype>
#include <ostream>

#include "chunk_files/chunk_names.h"
#include "chunk_files/local_moment.h"
#include "export/export_plan.h"
#include "export/range_export.h"
#include "review/folder_scan.h"

namespace orvanta {

namespace {

// Lowers the first letter so that the reason reads on after the prefix, but only when a lowercase
// letter follows it: "The end" becomes "the end", while "H264" or a reason of one character stays
// as it is. Returns the exit status 1, so a caller can report and leave in one statement.
int fail(std::ostream& err, std::string reason) {
  if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      std::islower(static_cast<unsigned char>(reason[1])))
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  err << "Cannot export: " << reason << "\n";
  return 1;
}

}  // namespace

// Takes one piece a round, up to the next comma or the end of the text: "0,2" gives "0" and moves
// `at` to 2, then gives "2" and moves it to 4, past the size of 3. Order and duplicates are kept.
std::optional<std::vector<int>> parse_camera_list(const std::string& text) {
  std::vector<int> cams;
  std::size_t at = 0;
  // With `<=` a trailing comma still yields a last, empty piece, so "0," is refused just as "" is.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string piece = text.substr(at, comma - at);
    // Three digits at most, all checked below, so std::stoi can neither throw nor overflow.
    if (piece.empty() || piece.size() > 3) return std::nullopt;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    cams.push_back(std::stoi(piece));
    at = comma + 1;
  }
  return cams;
}

int run_export_command(const ExportCommand& command, std::ostream& out, std::ostream& err,
                       const std::atomic<bool>* stop) {
  const MomentReading start_reading = read_moment(command.start);
  const MomentReading end_reading = read_moment(command.end);
  if (start_reading.kind == MomentReading::Kind::None)
    return fail(err, "not a time: \"" + command.start + "\" (say 2026-12-15T10:00:10.250)");
  if (end_reading.kind == MomentReading::Kind::None)
    return fail(err, "not a time: \"" + command.end + "\" (say 2026-12-15T10:05:00)");
  for (const auto& [text, reading] :
       {std::pair(command.start, start_reading), std::pair(command.end, end_reading)}) {
    // None was refused above, so what is left besides One is a time that reads but does not settle
    // on one moment.
    if (reading.kind != MomentReading::Kind::One) return fail(err, moment_trouble(text, reading));
  }
  const std::int64_t start = start_reading.ms, end = end_reading.ms;
  if (end <= start) return fail(err, "the end must come after the start");
  std::optional<std::vector<int>> cams;
  if (!command.cameras.empty()) {
    cams = parse_camera_list(command.cameras);
    if (!cams) return fail(err, "not a list of cameras: \"" + command.cameras + "\" (say 0,2)");
  }

  const std::vector<Session> sessions = group_sessions(probe_folder(command.recordings_dir));
  const std::string recordings = full_path(command.recordings_dir);
  if (sessions.empty()) return fail(err, "no recordings in " + recordings);
  ExportRequest request;
  request.session = sessions_between(sessions, start, end);
  // The merged session has no files when no session overlaps the stretch.
  if (request.session.files.empty())
    return fail(err, "no recording " + stretch_text(start, end) + " in " + recordings);
  request.start_ms = start;
  request.end_ms = end;
  request.cams = cams ? *cams : request.session.cams;
  request.mosaic = command.mosaic;
  request.as_recorded = command.as_recorded;
  request.out_dir = command.out_dir;

  // Without a `stop` flag the export is never cancelled; with one, the flag is read anew at each
  // call.
  const ExportResult result = run_export(request, [stop] { return stop && stop->load(); });
  if (result.cancelled) return fail(err, "stopped; nothing was kept");
  if (result.error) return fail(err, failure_text(*result.error));
  // Notes go to `err`, which leaves `out` with nothing but file names, one a line.
  for (const std::string& note : result.notes) err << "Left out: " << note << "\n";
  for (const std::string& file : result.files) out << file << "\n";
  if (result.incomplete) {
    err << "Exported with frames missing: what the recordings still hold whole is kept\n";
    return 2;
  }
  return 0;
}

}  // namespace orvanta
