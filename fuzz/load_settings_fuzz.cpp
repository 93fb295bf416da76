// SPDX-License-Identifier: GPL-2.0-or-later
// Arbitrary bytes as the settings file. Loading must never crash or hang, must always give an
// object holding every default key, and the record must come back unchanged from its own
// saved text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>  // mkdtemp

#include "settings_manager/settings_manager.h"

namespace {

namespace fs = std::filesystem;
using orvanta::Settings;

fs::path home_dir;  // where the fuzzer was started: corpus, dictionary and artifacts
fs::path work_dir;  // where the settings file is written and read

void remove_work_dir() {
  std::error_code ec;
  fs::remove_all(work_dir, ec);
}

void check(bool ok) {
  if (ok) return;
  std::error_code ec;
  fs::current_path(home_dir, ec);  // so the crash input is saved where the run started
  std::abort();
}

// load_settings reads the working directory's file, so each input is tried inside work_dir.
struct InWorkDir {
  InWorkDir() { fs::current_path(work_dir); }
  ~InWorkDir() { fs::current_path(home_dir); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  home_dir = fs::current_path();
  std::string name = (fs::temp_directory_path() / "orvanta-fuzz-XXXXXX").string();
  check(::mkdtemp(name.data()) != nullptr);
  work_dir = name;
  std::atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const InWorkDir in_work_dir;
  {
    std::ofstream out(orvanta::SETTINGS_FILE, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(static_cast<bool>(out));
  }

  const Settings record = orvanta::load_settings();
  check(record.is_object());
  for (const auto& item : orvanta::default_settings().items()) check(record.contains(item.key()));

  const std::string text = orvanta::format_settings(record);
  for (unsigned char c : text) check(c < 0x80);
  const Settings reread = Settings::parse(text);  // throws (and so fails) on invalid output
  check(reread == record);
  check(orvanta::format_settings(reread) == text);

  orvanta::RecordingConfig config = orvanta::config_from_settings(record);
  Settings updated = record;
  orvanta::store_config(updated, config);
  check(orvanta::config_from_settings(updated).save_path == config.save_path);
  return 0;
}
