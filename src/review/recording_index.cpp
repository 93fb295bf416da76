// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/recording_index.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chunk_files/chunk_names.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The first line of an index: which program wrote it, and in which layout.
constexpr const char* kHeader = "orvanta review index 1";

// Tabs, line ends and backslashes in a text field, written so that a line stays one line.
std::string escaped(const std::string& text) {
  // The backslash is escaped as well, so that a backslash followed by a t in a caption does not
  // come back as a tab.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    // An escaped backslash falls through to the last case, which gives the character itself.
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Splits before anything is unescaped, while a raw tab can only be a separator. Empty fields are
// kept, so a line's count stays the same when a camera has no caption.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == '\t') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

std::int64_t modified_ns(const fs::directory_entry& entry, std::error_code& ec) {
  const auto when = entry.last_write_time(ec);
  // Counted from the file clock's own epoch, which need not be 1970: good for comparing with an
  // earlier reading, not for showing as a time.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

}  // namespace

std::string index_path(const std::string& dir) {
  fs::path folder = fs::path(dir).lexically_normal();
  // A trailing separator leaves an empty file name. Without this step "/data/recordings/" would
  // put the index inside the folder instead of beside it.
  if (folder.filename().empty()) folder = folder.parent_path();
  return folder.string() + ".review-index";
}

std::map<std::string, IndexEntry> read_index(const std::string& path) {
  std::map<std::string, IndexEntry> entries;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Another header gives no entries, so each file is probed and the index rebuilt. Change the
  // number in kHeader whenever the fields change.
  if (!std::getline(in, line) || line != kHeader) return entries;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields_of(line);
    if (f.size() != 12) break;
    try {
      IndexEntry entry;
      const std::string name = unescaped(f[0]);
      entry.bytes = std::stoull(f[1]);
      entry.modified_ns = std::stoll(f[2]);
      RecordingFile& file = entry.file;
      file.path = name;
      file.bytes = entry.bytes;
      file.cam = std::stoi(f[3]);
      file.start_ms = std::stoll(f[4]);
      file.exact_start = f[5] == "1";
      file.session_ms = std::stoll(f[6]);
      file.duration_ms = std::stoll(f[7]);
      // Not stored in the line: read_indexed_folder puts only readable files in the index.
      file.readable = true;
      file.caption = unescaped(f[8]);
      file.camera_id = unescaped(f[9]);
      file.camera_name = unescaped(f[10]);
      if (f[11] != "end") break;  // a line cut short
      entries[name] = std::move(entry);
    } catch (const std::exception&) {
      // A number that does not parse or fit throws; the entries read before it are kept.
      break;
    }
  }
  return entries;
}

bool write_index(const std::string& path, const std::vector<IndexEntry>& entries) {
  // Written beside the target and renamed at the end, so a failed write leaves the old index in
  // place. The inner block closes the file before the rename.
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << kHeader << '\n';
    for (const IndexEntry& e : entries) {
      const RecordingFile& f = e.file;
      out << escaped(f.path) << '\t' << e.bytes << '\t' << e.modified_ns << '\t' << f.cam << '\t'
          << f.start_ms << '\t' << (f.exact_start ? 1 : 0) << '\t' << f.session_ms << '\t'
          << f.duration_ms << '\t' << escaped(f.caption) << '\t' << escaped(f.camera_id) << '\t'
          << escaped(f.camera_name) << "\tend\n";
    }
    // Forces buffered data out, so that a full disk shows here and not after the rename.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) fs::remove(part, ec);
  return !ec;
}

IndexedReading read_indexed_folder(const std::string& dir, const std::atomic<bool>* abort,
                                   std::atomic<std::uint64_t>* progress) {
  IndexedReading reading;
  const std::string path = index_path(dir);
  const std::map<std::string, IndexEntry> known = read_index(path);
  std::vector<IndexEntry> now;
  // Set for a file that is new or was read again. A file that only went away shows in the counts
  // instead: 3 entries known and 2 kept also means a rewrite. A listing that ended in an error
  // writes nothing, or the files it did not reach would lose their entries.
  bool changed = false;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (abort && abort->load()) return reading;
    if (progress) ++*progress;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!is_chunk_file_name(name)) continue;
    std::error_code stat_ec;
    const std::uint64_t bytes = it->file_size(stat_ec);
    // Size and time are taken before the probe. If the file grows meanwhile, its entry holds the
    // older values, does not match next time, and the file is read again.
    const std::int64_t modified = stat_ec ? 0 : modified_ns(*it, stat_ec);
    const auto entry = known.find(name);
    if (!stat_ec && entry != known.end() && entry->second.bytes == bytes &&
        entry->second.modified_ns == modified) {
      RecordingFile file = entry->second.file;
      // The index holds the name alone, so the full path is put back for the caller, while the
      // entry kept for writing stays as it was.
      file.path = it->path().string();
      reading.files.push_back(std::move(file));
      now.push_back(entry->second);
      ++reading.from_index;
      continue;
    }
    RecordingFile file = probe_recording(it->path().string());
    ++reading.probed;
    // A file whose size or time could not be read is still returned, but not indexed, as nothing
    // could later show that it is unchanged.
    if (!stat_ec && file.readable) {
      IndexEntry fresh{file, bytes, modified};
      fresh.file.path = name;
      now.push_back(std::move(fresh));
      changed = true;
    }
    reading.files.push_back(std::move(file));
  }
  // Written again when a file came or went (or changed): an index of what is there now.
  if (!ec && (changed || now.size() != known.size()))
    reading.index_written = write_index(path, now);
  return reading;
}

}  // namespace orvanta
