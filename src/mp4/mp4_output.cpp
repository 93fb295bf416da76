// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/mp4_output.h"

#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "mp4/ffmpeg_io.h"

namespace orvanta {

namespace {

// Turns packets into MP4 bytes with FFmpeg's muxer and sends them through two callbacks to a file
// handle the caller keeps. The calls go in order: create, add_stream and the tags, write_header,
// the packets, finish. A packet passes from the muxer into the buffer of io_, and from there
// through Io::write to the file. FFmpeg's integer codes cannot carry the system's own error, so
// Io::write leaves that in write_error_, and reason() prefers it to the code.
constexpr int kIoBufferBytes = 64 * 1024;

int abort_requested(void* opaque) {
  const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
  return abort && abort->load() ? 1 : 0;
}

}  // namespace

// Nested in Mp4Output so that the callbacks reach its private members. The opaque pointer is the
// Mp4Output itself, so its address must hold for as long as io_ lives.
struct Mp4Output::Io {
  static int write(void* opaque, IoData data, int length) {
    auto* self = static_cast<Mp4Output*>(opaque);
    return write_for_ffmpeg(self->file_, data, length, self->write_error_);
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    return seek_for_ffmpeg(static_cast<Mp4Output*>(opaque)->file_, offset, whence);
  }
};

std::unique_ptr<Mp4Output> Mp4Output::create(os::FileHandle file, const std::string& path,
                                             std::error_code& ec, const std::atomic<bool>* abort) {
  std::unique_ptr<Mp4Output> output(new Mp4Output(file));
  // The name goes with the muxer: a plain file's index is moved by reading the file again.
  const int ret = avformat_alloc_output_context2(&output->fmt_, nullptr, "mp4", path.c_str());
  if (ret < 0 || !output->fmt_) {
    ec = av_error(ret < 0 ? ret : AVERROR(ENOMEM));
    return nullptr;
  }
  if (abort)
    output->fmt_->interrupt_callback = {abort_requested, const_cast<std::atomic<bool>*>(abort)};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer)
    output->io_ =
        avio_alloc_context(buffer, kIoBufferBytes, 1, output.get(), nullptr, &Io::write, &Io::seek);
  if (!output->io_) {
    // avio_alloc_context takes the buffer over only when it succeeds. av_free accepts null, for
    // when the buffer was what failed.
    av_free(buffer);
    ec = av_error(AVERROR(ENOMEM));
    return nullptr;
  }
  output->fmt_->pb = output->io_;
  output->fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return output;
}

Mp4Output::~Mp4Output() {
  if (fmt_) {
    fmt_->pb = nullptr;  // ours, freed below
    avformat_free_context(fmt_);
  }
  if (io_) {
    // FFmpeg may have replaced the buffer that create() allocated, so the context's current one is
    // freed. avio_context_free leaves the buffer alone.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int Mp4Output::add_stream(const AVCodecParameters* params, AVRational time_base,
                          std::error_code& ec) {
  AVStream* stream = avformat_new_stream(fmt_, nullptr);
  if (!stream) {
    ec = av_error(AVERROR(ENOMEM));
    return -1;
  }
  if (params) {
    if (const int ret = avcodec_parameters_copy(stream->codecpar, params); ret < 0) {
      ec = av_error(ret);
      return -1;
    }
  }
  stream->time_base = time_base;
  return stream->index;
}

AVCodecParameters* Mp4Output::params(int stream) const { return fmt_->streams[stream]->codecpar; }

void Mp4Output::set_tag(const char* key, const std::string& value) {
  av_dict_set(&fmt_->metadata, key, value.c_str(), 0);
}

std::error_code Mp4Output::write_header(Mp4Form form) {
  AVDictionary* options = nullptr;
  // Tags of our own need the metadata keys box.
  const char* flags = "faststart+use_metadata_tags";
  if (form == Mp4Form::Fragmented)
    flags = "frag_keyframe+empty_moov+default_base_moof+use_metadata_tags";
  else if (form == Mp4Form::FragmentedOnRequest)
    flags = "frag_custom+empty_moov+default_base_moof+use_metadata_tags";
  av_dict_set(&options, "movflags", flags, 0);
  const int ret = avformat_write_header(fmt_, &options);
  // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
  // success and failure alike.
  av_dict_free(&options);
  return ret < 0 ? reason(ret) : std::error_code{};
}

AVRational Mp4Output::time_base(int stream) const { return fmt_->streams[stream]->time_base; }

std::error_code Mp4Output::write(AVPacket* packet) {
  const int ret = av_write_frame(fmt_, packet);
  return ret < 0 ? reason(ret) : std::error_code{};
}

std::error_code Mp4Output::write_interleaved(AVPacket* packet) {
  // The muxer takes over the packet's reference here, while write() leaves it with the caller.
  const int ret = av_interleaved_write_frame(fmt_, packet);
  return ret < 0 ? reason(ret) : std::error_code{};
}

std::error_code Mp4Output::cut_fragment() {
  // A null packet tells the muxer to flush, which with frag_custom closes the fragment.
  const int ret = av_write_frame(fmt_, nullptr);
  return ret < 0 ? reason(ret) : std::error_code{};
}

std::error_code Mp4Output::flush() {
  avio_flush(io_);
  // avio_flush returns nothing; a failed write shows in the context's error field.
  return io_->error < 0 ? reason(io_->error) : std::error_code{};
}

std::error_code Mp4Output::finish() {
  if (const int ret = av_write_trailer(fmt_); ret < 0) return reason(ret);
  return flush();
}

std::error_code Mp4Output::reason(int av_code) const {
  return write_error_ ? write_error_ : av_error(av_code);
}

}  // namespace orvanta
