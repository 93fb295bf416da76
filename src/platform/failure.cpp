// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/failure.h"

#include <cctype>
#include <cerrno>

namespace orvanta {

// Puts a failure into the words a user reads. The overload for a whole Failure picks a sentence by
// its kind and sets the subject into it; where the system gave a reason, it calls the overload for
// error codes, which words the code alone. Neither keeps any state.
std::string failure_text(std::error_code ec) {
  // A code of zero means no error, and message() would word it as a success.
  if (!ec) return "unknown failure";
  if (ec == std::errc::no_space_on_device) return "disk full";
#ifdef EDQUOT
  // EDQUOT has no name in std::errc, and a bare number means something only within its category,
  // so both are compared.
  if (ec.category() == std::generic_category() && ec.value() == EDQUOT)
    return "disk quota exceeded";
#endif
  std::string text = ec.message();
  if (text.empty()) text = "error " + std::to_string(ec.value());
  // The system's sentences begin in capitals; after "Recording failed: " they read better
  // without, unless the word is an acronym.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  // "Permission denied" leaves as "permission denied"; "I/O error" keeps its capital, since the
  // slash after it is not a lower-case letter.
  return text;
}

std::string failure_text(const Failure& failure) {
  const std::string& subject = failure.subject;
  switch (failure.kind) {
    case FailureKind::System: return failure_text(failure.reason);
    case FailureKind::DiskAlmostFull: return "disk almost full";
    case FailureKind::Codec: return "codec " + subject + " not supported";
    case FailureKind::RecordFolder:
      return "Cannot record: folder \"" + subject + "\" could not be created";
    case FailureKind::MakeFolder:
      return "cannot make " + subject + ": " + failure_text(failure.reason);
    case FailureKind::Write:
      // An empty reason would otherwise read "unknown failure".
      return "cannot write " + subject + ": " +
             (failure.reason ? failure_text(failure.reason) : std::string("rewrite failed"));
    case FailureKind::OutOfMemory: return "out of memory";
    case FailureKind::NoPicture: return "no picture to save";
    case FailureKind::NoPictureYet: return "no picture yet";
    case FailureKind::NotEncoded: return "the picture could not be encoded";
    case FailureKind::TooMany: return "too many at once";
    case FailureKind::NoRecording: return "no recording at this moment";
    case FailureKind::NoSignal: return "no signal at this moment";
    case FailureKind::Unreadable: return "cannot read " + subject;
    case FailureKind::Refused: return subject.empty() ? "refused" : subject;
  }
  // Reached only by a value that is none of the enumerators above.
  return failure_text(failure.reason);
}

}  // namespace orvanta
