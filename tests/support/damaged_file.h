// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Damage done to a recorded file as a bad disk or a crash does it, for the tests of what is
// read from it afterwards.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvanta::test {

// Offsets of the top-level boxes of `type` ("moof") in the file at `path`.
inline std::vector<std::uint64_t> top_level_boxes(const std::string& path,
                                                  const std::string& type) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint64_t> found;
  for (std::uint64_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (bytes.compare(at + 4, 4, type) == 0) found.push_back(at);
    if (size < 8) break;
    at += size;
  }
  return found;
}

// XORs the 32-bit big-endian word at `at` of the file at `path` with `bits`.
inline void flip_word(const std::string& path, std::uint64_t at, std::uint32_t bits) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  unsigned char word[4];
  file.seekg(static_cast<std::streamoff>(at));
  file.read(reinterpret_cast<char*>(word), 4);
  for (int i = 0; i < 4; ++i) word[i] ^= static_cast<unsigned char>(bits >> (24 - 8 * i));
  file.seekp(static_cast<std::streamoff>(at));
  file.write(reinterpret_cast<const char*>(word), 4);
}

// Where the first box of `type` inside the box at `parent` begins (searched by its tag).
inline std::uint64_t child_box(const std::string& path, std::uint64_t parent,
                               const std::string& type) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(type, parent + 8) - 4;
}

}  // namespace orvanta::test
