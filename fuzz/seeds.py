#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ (run from anywhere).

The inputs use the targets' own layout: FuzzedDataProvider takes integers from
the end of the input and byte strings from its front.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def identity_frame(model=b"K-310     ", fw=b"1.02    ", db=b"2401    ",
                   loader=b"B1.0    ", settings=bytes(range(16))):
    body = bytearray(b"\xaa\x55" + model + fw + db + loader + b"\x00" + settings)
    body += b"\x00" * (100 - len(body))
    return bytes(b"\x02" + body + bytes([sum(body) & 0xFF]) + b"\x03")


def parser_input(ops):
    """ops: (text_mode, reset, chunk) in order of parsing."""
    front, tail = b"", []
    for text_mode, reset, chunk in ops:
        tail.append(int(text_mode) | (2 if reset else 0))
        tail += [len(chunk) >> 8, len(chunk) & 0xFF]
        front += chunk
    return front + bytes(reversed(tail))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


frame = identity_frame()
write("receive_parser", "one_frame", parser_input([(0, 0, b"\x55" + frame)]))
write("receive_parser", "frame_in_three_chunks",
      parser_input([(0, 0, frame[:40]), (0, 0, frame[40:80]), (0, 0, frame[80:])]))
write("receive_parser", "two_frames_and_a_start",
      parser_input([(0, 0, frame + frame + frame[:7])]))
write("receive_parser", "switch_to_text_mid_frame",
      parser_input([(0, 0, frame[:50]), (1, 0, b"OK\n"), (1, 0, b"\r\n")]))
write("receive_parser", "reset_mid_frame",
      parser_input([(0, 0, frame[:60]), (0, 1, frame)]))

# reply_frame: the repair byte, then what the line carries.
write("reply_frame", "valid_frame", b"\x00" + frame)
write("reply_frame", "noise_then_frame", b"\x00" + b"\x55\xaa\x02\x02" + frame)
write("reply_frame", "bad_checksum_repaired", b"\x02" + frame[:101] + bytes([frame[101] ^ 1]) + frame[102:])
write("reply_frame", "high_bytes_and_zeros",
      b"\x03" + identity_frame(model=b"K-310\x00\x00\x00\x00\x00", fw=b"\xe9\x1b[2J\x00\x7f\x80\xff",
                                db=b"\"\\\n\t\r\x01 x", loader=b"12345678"))

# loader_receiver: no faults, image size 0x39FFF (index 0), firmware stream,
# then well-formed packets. Integers come from the end, byte strings from
# the front; a seed of zeros is a run of expected packets.
write("loader_receiver", "no_faults_packets", bytes(64))
write("loader_receiver", "all_faults", bytes(48) + bytes([1, 2, 3, 4, 5, 6, 0x7F]))
