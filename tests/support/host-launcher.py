#!/usr/bin/env python3
"""Starts and ends programs of the host system for tests that run under Wine.

A Windows program under Wine can start a Unix program but gets no handle to
wait for it or end it. The Windows tests' peers (nginx, lighttpd, tinyproxy,
openssl) are Unix programs, so the test kit asks this launcher instead: one
JSON request a connection on 127.0.0.1, one line of answer.

  {"op": "which", "name": "nginx"}                -> "ok /usr/sbin/nginx" | "error 2"
  {"op": "start", "argv": [...], "cwd": "", "stdout": "", "stderr": "",
   "env": {...}}                                   -> "ok <id>" | "error <errno>"
  {"op": "wait", "id": 1, "ms": 100}              -> "ended <code>" | "running"
  {"op": "terminate", "id": 1, "grace_ms": 5000}  -> "ended <code>"

Exit codes as the test kit gives them on Linux: 128 + the signal for a
child ended by one. Usage: host-launcher.py PORTFILE; writes its port there
once it listens, and ends its children when it is ended.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading

children = {}
lock = threading.Lock()
next_id = [1]
SEARCH = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"


def code_of(returncode):
    return 128 - returncode if returncode < 0 else returncode


def stream(path):
    if not path or path == "/dev/null":
        return subprocess.DEVNULL
    return open(path, "ab")


def handle(req):
    op = req.get("op")
    if op == "which":
        found = shutil.which(req["name"], path=SEARCH)
        return "ok " + found if found else "error 2"
    if op == "start":
        env = dict(os.environ)
        env.update(req.get("env") or {})
        try:
            p = subprocess.Popen(req["argv"], cwd=req.get("cwd") or None,
                                 stdin=subprocess.DEVNULL,
                                 stdout=stream(req.get("stdout")),
                                 stderr=stream(req.get("stderr")),
                                 env=env, start_new_session=True)
        except OSError as e:
            return "error %d" % (e.errno or 2)
        with lock:
            cid = next_id[0]
            next_id[0] += 1
            children[cid] = p
        return "ok %d" % cid
    with lock:
        p = children.get(req.get("id"))
    if p is None:
        return "error 3"
    if op == "wait":
        try:
            p.wait(timeout=max(req.get("ms", 0), 0) / 1000.0)
        except subprocess.TimeoutExpired:
            return "running"
    elif op == "terminate":
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=req.get("grace_ms", 5000) / 1000.0)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    else:
        return "error 22"
    with lock:
        children.pop(req["id"], None)
    return "ended %d" % code_of(p.returncode)


def serve(conn):
    with conn:
        data = b""
        while not data.endswith(b"\n"):
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        try:
            answer = handle(json.loads(data))
        except (ValueError, KeyError, TypeError):
            answer = "error 22"
        conn.sendall(answer.encode() + b"\n")


def end_children(*_):
    with lock:
        for p in children.values():
            if p.poll() is None:
                p.kill()
    os._exit(0)


def main():
    signal.signal(signal.SIGTERM, end_children)
    signal.signal(signal.SIGINT, end_children)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
