#!/usr/bin/python3
"""A subscriber speaking HTTP/2 by hand, as a hostile local user would.

raw_h2_subscriber.py MODE SOCKET NAME TOPIC [COUNT]
  zero-window  subscribes with a flow-control window of 0 and never opens it, so the
               server can send headers but no message; prints "subscribed", then how the
               stream ended ("ended STATUS" or "closed")
  disconnect   reads COUNT messages, prints "closing" and drops the connection mid-stream
Run as root it becomes nobody first.
"""
import os
import pwd
import socket
import struct
import sys

import h2.config
import h2.connection
import h2.events
import h2.settings


def become_nobody():
    if os.getuid() != 0:
        return
    try:
        nobody = pwd.getpwnam("nobody")
        uid, gid = nobody.pw_uid, nobody.pw_gid
    except KeyError:
        uid = gid = 65534
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def subscribe_request(topic, name):
    name = name.encode()
    body = b"\x08" + varint(topic) + b"\x12" + varint(len(name)) + name
    return b"\x00" + struct.pack(">I", len(body)) + body


def say(text):
    print(text, flush=True)


def main():
    mode, path, name, topic = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    become_nobody()
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    window = 0 if mode == "zero-window" else 1 << 20
    conn.initiate_connection()
    conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: window})
    stream = conn.get_next_available_stream_id()
    conn.send_headers(stream, [
        (":method", "POST"), (":scheme", "http"), (":path", "/data_comm.SubManager/Subscribe"),
        (":authority", "localhost"), ("content-type", "application/grpc"), ("te", "trailers"),
    ])
    conn.send_data(stream, subscribe_request(topic, name), end_stream=True)
    sock.sendall(conn.data_to_send())
    say("subscribed")
    received = 0
    while True:
        data = sock.recv(65536)
        if not data:
            say("closed")
            return
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.DataReceived) and mode == "disconnect":
                received += 1
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                if received >= count:
                    say("closing")
                    sock.close()
                    return
            elif isinstance(event, h2.events.TrailersReceived):
                status = dict((k.decode(), v.decode()) for k, v in event.headers).get("grpc-status", "?")
                say("ended " + status)
                return
            elif isinstance(event, h2.events.StreamReset):
                say("ended reset")
                return
        sock.sendall(conn.data_to_send())


main()
