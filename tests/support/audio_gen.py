#!/usr/bin/env python3
"""Writes a short AAC clip (a 440 Hz tone) for the playback tests, with the GStreamer the window
plays through: `audio_gen.py OUT SECONDS`, OUT ending in .m4a (MP4 container) or .aac (ADTS).

GStreamer's command-line tools and Python bindings are not installed here, so the library is
driven through ctypes: parse a pipeline, play it, wait for its end on the bus."""
import ctypes
import os
import sys

GST_STATE_NULL, GST_STATE_PLAYING = 1, 4
GST_MESSAGE_EOS, GST_MESSAGE_ERROR = 1 << 0, 1 << 1
# GstMessage starts with a GstMiniObject (64 bytes on a 64-bit system); its type follows.
MESSAGE_TYPE_OFFSET = 64
RATE, FRAME = 44100, 1024


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: audio_gen.py OUT.m4a|OUT.aac SECONDS')
    out, seconds = sys.argv[1], float(sys.argv[2])
    ext = os.path.splitext(out)[1].lower()
    muxer = {'.m4a': 'mp4mux', '.aac': 'audio/mpeg,stream-format=adts'}.get(ext)
    if muxer is None:
        sys.exit('the output must end in .m4a or .aac')
    if "'" in out or '"' in out or ' ' in out:
        sys.exit('the output path may not hold quotes or blanks')
    buffers = int(seconds * RATE / FRAME) + 1
    desc = ('audiotestsrc wave=sine freq=440 num-buffers=%d samplesperbuffer=%d ! audio/x-raw,rate=%d,channels=1 ! '
            'voaacenc ! %s ! filesink location=%s' % (buffers, FRAME, RATE, muxer, out))

    gst = ctypes.CDLL('libgstreamer-1.0.so.0')
    gst.gst_init_check.restype = ctypes.c_int
    gst.gst_init_check.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    gst.gst_parse_launch.restype = ctypes.c_void_p
    gst.gst_parse_launch.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    gst.gst_element_set_state.argtypes = [ctypes.c_void_p, ctypes.c_int]
    gst.gst_element_get_bus.restype = ctypes.c_void_p
    gst.gst_element_get_bus.argtypes = [ctypes.c_void_p]
    gst.gst_bus_timed_pop_filtered.restype = ctypes.c_void_p
    gst.gst_bus_timed_pop_filtered.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int]

    if not gst.gst_init_check(None, None, None):
        sys.exit('GStreamer did not start')
    err = ctypes.c_void_p()
    pipeline = gst.gst_parse_launch(desc.encode(), ctypes.byref(err))
    if not pipeline or err.value:
        sys.exit('GStreamer refused the pipeline (is gstreamer1.0-plugins-bad installed?): ' + desc)
    gst.gst_element_set_state(pipeline, GST_STATE_PLAYING)
    msg = gst.gst_bus_timed_pop_filtered(gst.gst_element_get_bus(pipeline), 60 * 10**9,
                                         GST_MESSAGE_EOS | GST_MESSAGE_ERROR)
    kind = ctypes.c_int.from_address(msg + MESSAGE_TYPE_OFFSET).value if msg else 0
    gst.gst_element_set_state(pipeline, GST_STATE_NULL)
    if kind != GST_MESSAGE_EOS or os.path.getsize(out) < 1000:
        sys.exit('GStreamer did not finish the clip ' + out)


if __name__ == '__main__':
    main()
