// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/mp4_fragments.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace orvanta {

namespace {

// Bounds on what a box of ours can need; anything larger is damage, not a recording.
constexpr std::uint64_t kMaxHeaderBox = 64ull << 20;  // ftyp, moov
constexpr std::uint64_t kMoofWindow = 64 * 1024;      // read at once when a moof's size is wrong
constexpr std::uint64_t kScanChunk = 1 << 20;
constexpr std::uint64_t kMaxOffset = 1ull << 62;
// Frames in one run: hours of video, where ours hold a second.
constexpr std::uint32_t kMaxRun = 1u << 20;

// Flags of the track fragment header (tfhd) and the track run (trun).
constexpr std::uint32_t kBaseDataOffset = 0x1;
constexpr std::uint32_t kSampleDescriptionIndex = 0x2;
constexpr std::uint32_t kDefaultDuration = 0x8;
constexpr std::uint32_t kDefaultSize = 0x10;
constexpr std::uint32_t kDefaultFlags = 0x20;
constexpr std::uint32_t kDurationIsEmpty = 0x10000;
constexpr std::uint32_t kDefaultBaseIsMoof = 0x20000;
constexpr std::uint32_t kDataOffset = 0x1;
constexpr std::uint32_t kFirstSampleFlags = 0x4;
constexpr std::uint32_t kSampleDuration = 0x100;
constexpr std::uint32_t kSampleSize = 0x200;
constexpr std::uint32_t kSampleFlags = 0x400;
constexpr std::uint32_t kCompositionOffset = 0x800;
// Sample flags: not a sync sample, or depends on others (as FFmpeg's demuxer reads them).
constexpr std::uint32_t kNotKey = 0x10000 | 0x1000000;

// Big-endian reads that never leave `size` bytes; a read past the end leaves ok false.
class Cursor {
 public:
  Cursor(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t take(int bytes) {
    if (!ok_ || size_ - at_ < static_cast<std::size_t>(bytes)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | data_[at_++];
    return v;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct BoxHead {
  std::uint64_t size = 0;  // of the whole box, header included
  unsigned header = 8;
  char type[4] = {};
  bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// The box header at `p` (`avail` bytes there, `to_end` bytes to the end of its parent);
// nothing when it cannot be one.
std::optional<BoxHead> box_head(const unsigned char* p, std::uint64_t avail, std::uint64_t to_end) {
  if (avail < 8) return std::nullopt;
  Cursor c(p, static_cast<std::size_t>(std::min<std::uint64_t>(avail, 16)));
  BoxHead head;
  head.size = c.u32();
  std::memcpy(head.type, p + 4, 4);
  c.u32();
  if (head.size == 1) {
    head.size = c.u64();
    head.header = 16;
    if (!c.ok()) return std::nullopt;
  } else if (head.size == 0) {
    head.size = to_end;
  }
  if (head.size < head.header) return std::nullopt;
  return head;
}

// The boxes that may sit between fragments without being one.
bool harmless_top_level(const BoxHead& head) {
  for (const char* type : {"free", "skip", "wide", "sidx", "ssix", "styp", "mfra", "prft", "emsg",
                           "uuid", "meta", "udta", "pdin"})
    if (head.is(type)) return true;
  return false;
}

// A box type that can follow a fragment: the next fragment, the index at the end, or padding.
bool can_follow_fragment(const BoxHead& head) {
  return head.is("moof") || harmless_top_level(head);
}

struct TrackDefaults {
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

// The children of the box whose body is `body`, each as (offset in body, header); nothing when
// they do not fill it exactly.
std::optional<std::vector<std::pair<std::size_t, BoxHead>>> children(std::string_view body) {
  std::vector<std::pair<std::size_t, BoxHead>> out;
  std::size_t at = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  while (at < body.size()) {
    const auto head = box_head(p + at, body.size() - at, body.size() - at);
    if (!head || head->size > body.size() - at) return std::nullopt;
    out.emplace_back(at, *head);
    at += static_cast<std::size_t>(head->size);
  }
  return out;
}

// The fragment defaults of every track the moov announces (its mvex's trex boxes); empty
// for a file that is not fragmented. Nothing when the moov's boxes do not add up.
std::optional<std::map<std::uint32_t, TrackDefaults>> track_defaults(std::string_view moov_body,
                                                                     bool& mvex) {
  std::map<std::uint32_t, TrackDefaults> tracks;
  const auto boxes = children(moov_body);
  if (!boxes) return std::nullopt;
  for (const auto& [at, head] : *boxes) {
    if (!head.is("mvex")) continue;
    mvex = true;
    const auto mvex_body = moov_body.substr(at + head.header, head.size - head.header);
    const auto entries = children(mvex_body);
    if (!entries) continue;
    for (const auto& [entry_at, entry] : *entries) {
      if (!entry.is("trex") || entry.size != 32) continue;
      Cursor c(reinterpret_cast<const unsigned char*>(mvex_body.data()) + entry_at + 8, 24);
      c.u32();  // version and flags
      const std::uint32_t track = c.u32();
      c.u32();  // sample description index
      TrackDefaults d;
      d.duration = c.u32();
      d.size = c.u32();
      d.flags = c.u32();
      tracks[track] = d;
    }
  }
  return tracks;
}

// The body of the first child of type `type` in `body`; nothing when there is none.
std::optional<std::string_view> child_body(std::string_view body, const char* type) {
  const auto boxes = children(body);
  if (!boxes) return std::nullopt;
  for (const auto& [at, head] : *boxes)
    if (head.is(type)) return body.substr(at + head.header, head.size - head.header);
  return std::nullopt;
}

// The picture size of every track whose first sample description is a visual one.
std::vector<TrackPicture> track_pictures(std::string_view moov_body) {
  std::vector<TrackPicture> pictures;
  const auto boxes = children(moov_body);
  if (!boxes) return pictures;
  for (const auto& [at, head] : *boxes) {
    if (!head.is("trak")) continue;
    const auto trak = moov_body.substr(at + head.header, head.size - head.header);
    const auto tkhd = child_body(trak, "tkhd");
    auto stsd = child_body(trak, "mdia");
    for (const char* inner : {"minf", "stbl", "stsd"})
      if (stsd) stsd = child_body(*stsd, inner);
    if (!tkhd || !stsd || tkhd->size() < 24 || stsd->size() < 8 + 8 + 28) continue;
    const auto* t = reinterpret_cast<const unsigned char*>(tkhd->data());
    // Version 1 has 64-bit creation and modification times before the track's ID.
    Cursor id(t + ((t[0] == 1) ? 20 : 12), 4);
    // stsd: version and flags, entry count, then the first entry's box; a visual entry has
    // 24 bytes of its own before its width and height.
    Cursor size(reinterpret_cast<const unsigned char*>(stsd->data()) + 8 + 8 + 24, 4);
    TrackPicture picture;
    picture.track = id.u32();
    picture.width = static_cast<int>(size.take(2));
    picture.height = static_cast<int>(size.take(2));
    if (id.ok() && size.ok()) pictures.push_back(picture);
  }
  return pictures;
}

struct Fragment {
  std::uint32_t sequence = 0;
  std::vector<FragmentSample> samples;
  std::uint64_t next = 0;  // where the box after it begins (past the file's end when cut)
  bool damaged = false;    // a size in it was wrong, or samples lay outside its mdat
  bool cut = false;        // samples ran past the file's end
};

class Walker {
 public:
  Walker(const ReadAt& read, std::uint64_t size) : read_(read), size_(size) {}

  FragmentWalk run() {
    walk_.size = size_;
    if (!header()) return walk_;
    walk_.readable = true;
    if (!walk_.fragmented) return walk_;
    fragments();
    return walk_;
  }

 private:
  bool read(std::string& out, std::uint64_t at, std::uint64_t length) const {
    if (at > size_ || length > size_ - at) return false;
    out.resize(static_cast<std::size_t>(length));
    return length == 0 || read_(out.data(), out.size(), at);
  }

  std::optional<BoxHead> head_at(std::uint64_t at) const {
    std::string bytes;
    if (!read(bytes, at, std::min<std::uint64_t>(16, size_ - std::min(at, size_)))) return {};
    return box_head(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), size_ - at);
  }

  // ftyp first, then a whole moov before any fragment.
  bool header() {
    std::uint64_t at = 0;
    bool ftyp = false;
    while (at < size_) {
      const auto head = head_at(at);
      if (!head || head->size > size_ - at) return false;
      if (at == 0 && !(ftyp = head->is("ftyp"))) return false;
      if (head->is("moof")) return false;
      if (head->is("ftyp") || head->is("moov")) {
        if (head->size > kMaxHeaderBox) return false;
        std::string box;
        if (!read(box, at, head->size)) return false;
        walk_.header += box;
        if (head->is("moov")) {
          const auto tracks =
              track_defaults(std::string_view(box).substr(head->header), walk_.fragmented);
          if (!tracks) return false;
          tracks_ = *tracks;
          walk_.pictures = track_pictures(std::string_view(box).substr(head->header));
          pos_ = at + head->size;
          return ftyp;
        }
      }
      at += head->size;
    }
    return false;
  }

  void fragments() {
    while (pos_ < size_) {
      const auto head = head_at(pos_);
      if (head && head->is("moof")) {
        if (auto fragment = fragment_at(pos_, false)) {
          take(*fragment);
          pos_ = fragment->next;
          continue;
        }
      } else if (head && harmless_top_level(*head) && head->size <= size_ - pos_) {
        pos_ += head->size;
        continue;
      }
      // Damage, or a box the file ends inside: the next fragment that makes sense, if any.
      std::optional<Fragment> found = scan(pos_ + 1);
      if (!found) {
        const bool runs_past_end = !head || head->size > size_ - pos_;
        if (runs_past_end && (!head || head->is("moof") || harmless_top_level(*head)))
          walk_.cut = true;
        else
          walk_.damaged = true;
        return;
      }
      walk_.damaged = true;
      take(*found);
      pos_ = found->next;
    }
  }

  void take(const Fragment& fragment) {
    last_sequence_ = fragment.sequence;
    walk_.damaged = walk_.damaged || fragment.damaged;
    walk_.cut = walk_.cut || fragment.cut;
    if (fragment.samples.empty()) return;
    ++walk_.fragments;
    for (const FragmentSample& s : fragment.samples) {
      track_end_[s.track] = s.dts + s.duration;
      walk_.samples.push_back(s);
    }
  }

  // The first fragment from `from` on that makes sense and keeps a sample.
  std::optional<Fragment> scan(std::uint64_t from) const {
    std::string chunk;
    for (std::uint64_t at = from + 4; at + 4 <= size_;) {
      const std::uint64_t n = std::min(kScanChunk, size_ - at);
      if (!read(chunk, at, n)) return std::nullopt;
      for (std::size_t i = chunk.find("moof"); i != std::string::npos;
           i = chunk.find("moof", i + 1)) {
        auto fragment = fragment_at(at + i - 4, true);
        if (fragment) return fragment;
      }
      if (at + n >= size_) break;
      at += n - 3;  // a tag across the boundary is found in the next chunk
    }
    return std::nullopt;
  }

  // The fragment whose moof begins at `at`. Its own size may be wrong (the children say where
  // it ends); anything else that does not add up makes it no fragment. A fragment found by
  // scanning must keep a sample: bytes that merely look like a moof keep none.
  std::optional<Fragment> fragment_at(std::uint64_t at, bool must_keep) const {
    const auto head = head_at(at);
    if (!head || !head->is("moof")) return std::nullopt;
    // What its size says first; when that is wrong, room for any moof of ours.
    const bool size_plausible = head->size >= 16 && head->size <= kMoofWindow - 16;
    std::string moof;
    std::optional<Fragment> fragment;
    for (const std::uint64_t window :
         {size_plausible ? head->size + 16 : kMoofWindow, kMoofWindow}) {
      if (!read(moof, at, std::min(size_ - at, window))) return std::nullopt;
      if ((fragment = parse_moof(at, *head, moof)) || window == kMoofWindow) break;
    }
    if (!fragment || (must_keep && fragment->samples.empty())) return std::nullopt;
    return fragment;
  }

  // The fragment of the moof at `at`, of which `moof` holds the first bytes.
  std::optional<Fragment> parse_moof(std::uint64_t at, const BoxHead& head,
                                     const std::string& moof) const {
    const auto* p = reinterpret_cast<const unsigned char*>(moof.data());
    Fragment fragment;
    bool have_sequence = false;
    std::vector<std::pair<std::size_t, BoxHead>> trafs;
    std::size_t off = head.header;
    for (;;) {
      const auto child = box_head(p + off, moof.size() - off, moof.size() - off);
      if (!child) return std::nullopt;
      if (child->is("mdat")) break;
      if (child->size > moof.size() - off) return std::nullopt;
      if (child->is("mfhd")) {
        if (child->size != 16 || have_sequence) return std::nullopt;
        Cursor c(p + off + 12, 4);
        fragment.sequence = c.u32();
        have_sequence = true;
      } else if (child->is("traf")) {
        trafs.emplace_back(off, *child);
      } else if (!child->is("pssh") && !child->is("free") && !child->is("skip") &&
                 !child->is("uuid")) {
        return std::nullopt;
      }
      off += static_cast<std::size_t>(child->size);
    }
    if (!have_sequence || fragment.sequence <= last_sequence_ || trafs.empty()) return std::nullopt;
    fragment.damaged = head.size != off;
    const std::uint64_t mdat_at = at + off;
    const auto mdat = head_at(mdat_at);
    if (!mdat) return std::nullopt;
    const std::uint64_t payload = mdat_at + mdat->header;

    // The samples of every track fragment, each run's in order.
    std::vector<std::vector<FragmentSample>> runs;
    std::uint64_t data_end = at;  // where the previous track fragment's data ended
    std::map<std::uint32_t, std::int64_t> track_end = track_end_;
    for (std::size_t t = 0; t < trafs.size(); ++t) {
      const auto& [traf_at, traf] = trafs[t];
      if (!track_fragment(std::string_view(moof).substr(traf_at + 8, traf.size - 8), at,
                          t == 0 ? at : data_end, track_end, runs))
        return std::nullopt;
      for (const auto& run : runs)
        for (const FragmentSample& s : run) data_end = std::max(data_end, s.offset + s.size);
    }

    // The mdat's size and the runs should agree on where the fragment ends. When they do not,
    // the one followed by something that makes sense is right.
    std::uint64_t payload_end = payload;
    for (const auto& run : runs)
      for (const FragmentSample& s : run) payload_end = std::max(payload_end, s.offset + s.size);
    // Past the end of the file (or of any number) when the size says more than the file holds.
    const std::uint64_t declared_end =
        mdat->size <= size_ - mdat_at ? mdat_at + mdat->size : UINT64_MAX;
    std::uint64_t mdat_end = declared_end;
    fragment.next = declared_end;
    if (declared_end != payload_end && payload_end <= size_) {
      const auto after = payload_end < size_ ? head_at(payload_end) : std::nullopt;
      if (payload_end == size_ || (after && can_follow_fragment(*after))) {
        mdat_end = payload_end;
        fragment.next = payload_end;
        fragment.damaged = true;
      }
    }
    const std::uint64_t usable_end = std::min(mdat_end, size_);
    for (auto& run : runs) {
      // A run is kept up to its first sample that is not wholly there: later frames would
      // refer to it.
      for (const FragmentSample& s : run) {
        if (s.offset < payload || s.offset + s.size > usable_end) {
          if (s.offset + s.size > size_)
            fragment.cut = true;
          else
            fragment.damaged = true;
          break;
        }
        if (s.size > 0) fragment.samples.push_back(s);
      }
    }
    return fragment;
  }

  // Reads one traf (its body `body`) of the moof at `moof_at`, whose data by default begin at
  // `base`; appends one list of samples per track run to `runs`.
  bool track_fragment(std::string_view body, std::uint64_t moof_at, std::uint64_t base,
                      std::map<std::uint32_t, std::int64_t>& track_end,
                      std::vector<std::vector<FragmentSample>>& runs) const {
    const auto boxes = children(body);
    if (!boxes || boxes->empty() || !boxes->front().second.is("tfhd")) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());

    // tfhd: the track and its defaults for this fragment.
    const auto& [tfhd_at, tfhd] = boxes->front();
    Cursor h(p + tfhd_at + tfhd.header, static_cast<std::size_t>(tfhd.size - tfhd.header));
    const std::uint32_t flags = h.u32() & 0xffffff;
    const std::uint32_t track = h.u32();
    const auto defaults = tracks_.find(track);
    if (defaults == tracks_.end()) return false;
    TrackDefaults d = defaults->second;
    if (flags & kBaseDataOffset) base = h.u64();
    if (flags & kSampleDescriptionIndex) h.u32();
    if (flags & kDefaultDuration) d.duration = h.u32();
    if (flags & kDefaultSize) d.size = h.u32();
    if (flags & kDefaultFlags) d.flags = h.u32();
    if (!h.ok() || !h.at_end()) return false;
    if (!(flags & kBaseDataOffset) && (flags & kDefaultBaseIsMoof)) base = moof_at;

    const auto known = track_end.find(track);
    std::int64_t dts = known != track_end.end() ? known->second : 0;
    bool have_runs = false;
    std::uint64_t data = base;
    for (std::size_t i = 1; i < boxes->size(); ++i) {
      const auto& [box_at, box] = (*boxes)[i];
      Cursor c(p + box_at + box.header, static_cast<std::size_t>(box.size - box.header));
      if (box.is("tfdt")) {
        if (have_runs) return false;
        const bool wide = (c.u32() >> 24) == 1;
        const std::uint64_t start = wide ? c.u64() : c.u32();
        if (!c.ok() || !c.at_end() || start > static_cast<std::uint64_t>(INT64_MAX)) return false;
        // Time never runs backwards from one fragment to the next.
        if (known != track_end.end() && static_cast<std::int64_t>(start) < known->second)
          return false;
        dts = static_cast<std::int64_t>(start);
      } else if (box.is("trun")) {
        const std::uint32_t version_flags = c.u32();
        const std::uint32_t run_flags = version_flags & 0xffffff;
        const std::uint32_t count = c.u32();
        if (run_flags & kDataOffset) {
          const auto offset = static_cast<std::int32_t>(c.u32());
          if (offset < 0 && static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset)) > base)
            return false;
          data = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
        }
        const bool first_flags = run_flags & kFirstSampleFlags;
        const std::uint32_t first_sample_flags = first_flags ? c.u32() : 0;
        const int per_sample =
            4 * (((run_flags & kSampleDuration) != 0) + ((run_flags & kSampleSize) != 0) +
                 ((run_flags & kSampleFlags) != 0) + ((run_flags & kCompositionOffset) != 0));
        const std::uint64_t left =
            box.size - box.header - (first_flags ? 12 : 8) - ((run_flags & kDataOffset) ? 4 : 0);
        if (!c.ok() || count > kMaxRun || static_cast<std::uint64_t>(count) * per_sample != left)
          return false;
        std::vector<FragmentSample> run;
        for (std::uint32_t n = 0; n < count; ++n) {
          FragmentSample s;
          s.track = track;
          s.offset = data;
          s.dts = dts;
          s.duration = (run_flags & kSampleDuration) ? c.u32() : d.duration;
          s.size = (run_flags & kSampleSize) ? c.u32() : d.size;
          std::uint32_t sample_flags = (run_flags & kSampleFlags) ? c.u32() : d.flags;
          if (n == 0 && first_flags) sample_flags = first_sample_flags;
          // Offsets no file of ours reaches: also keeps every sum below from overflowing (a
          // size, 32 bits, always stays below the limit).
          if (data > kMaxOffset) return false;
          if (run_flags & kCompositionOffset)
            s.composition_offset = static_cast<std::int32_t>(c.u32());
          s.key = (sample_flags & kNotKey) == 0;
          data += s.size;
          dts += s.duration;
          run.push_back(s);
          // The rest lies past the file's end: no more of this run is kept.
          if (data > size_) break;
        }
        if (!c.ok()) return false;
        runs.push_back(std::move(run));
        have_runs = true;
      }
    }
    if (!have_runs && !(flags & kDurationIsEmpty)) return false;
    if (!have_runs) runs.emplace_back();
    track_end[track] = dts;
    return true;
  }

  const ReadAt& read_;
  const std::uint64_t size_;
  FragmentWalk walk_;
  std::map<std::uint32_t, TrackDefaults> tracks_;
  std::uint64_t pos_ = 0;
  std::uint32_t last_sequence_ = 0;
  std::map<std::uint32_t, std::int64_t> track_end_;  // of the samples kept so far
};

}  // namespace

FragmentWalk walk_fragments(const ReadAt& read, std::uint64_t size) {
  return Walker(read, size).run();
}

}  // namespace orvanta
