// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Replacing a small file so that a crash leaves either the old or the new content, never a mix.

#include <filesystem>
#include <string>
#include <system_error>

namespace orvanta {

// Writes `text` to a fresh file beside the file `target` names, flushes it to the disk,
// renames it over that file and syncs the folder, so that the new name survives a power cut.
// A symbolic link is followed (a chain of them too) and stays a link: the file it finally
// names is the one replaced, in that file's own folder. A replaced file keeps its permission
// bits; with `owner_only` (a file that holds a password) the file is readable and writable by
// its owner alone (0600), whatever it was. Returns the failure, if any; the temporary file
// never outlives the call.
std::error_code replace_file(const std::filesystem::path& target, const std::string& text,
                             bool owner_only = false);

// The path of the file that `path` finally names once symbolic links are followed, relative
// ones from their own folder; the path itself when it is no link or does not exist. A link
// whose target is missing gives that target. Fails on a loop (ELOOP) or an unreadable link.
std::error_code resolve_links(std::filesystem::path& path);

}  // namespace orvanta
