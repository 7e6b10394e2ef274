# Loopback HTTP peers for the client's acceptance tests and its download benchmark. Each
# listens on a free port of 127.0.0.1, prints the port, reads each request's header and
# answers it on a thread of its own (run by /usr/bin/python3):
#   peers.py trickle               the whole answer, a byte every 2 s (it takes minutes)
#   peers.py endless header LOG    a header line that never ends, a byte every 0.5 s
#   peers.py endless chunks LOG    a chunked body that never ends, a whole chunk every 2 s;
#                                  both note "gone" in LOG once they find the client gone
#   peers.py cut close|reset       a backup server and document system whose answers end
#                                  early: the header and a part of the body, then, once the
#                                  client has taken them in, the connection is closed or reset
#   peers.py body MIB              a body of MIB MiB with its length, from one block in memory
import socket, struct, sys, termios, threading, time
from fcntl import ioctl


def serve(answer):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(32)
    print(s.getsockname()[1], flush=True)

    def run(c):
        try:
            got = b""
            while b"\r\n\r\n" not in got:
                d = c.recv(65536)
                if not d:
                    return
                got += d
            answer(c, got)
        except OSError:
            pass
        finally:
            c.close()

    while True:
        threading.Thread(target=run, args=(s.accept()[0],), daemon=True).start()


def trickle(c, request):
    msg = b'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n' + \
          b'X-Pad: ' + b'a' * 40 + b'\r\n\r\n{"ok":true}'
    for b in msg:
        c.sendall(bytes([b]))
        time.sleep(2)


def endless(mode, path):
    log, lock = open(path, "a"), threading.Lock()
    if mode == "header":
        start, piece, gap = b"HTTP/1.1 200 OK\r\nX-Endless: ", b"a", 0.5
    else:
        start = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
        piece, gap = b"1\r\nx\r\n", 2

    def answer(c, request):
        try:
            c.sendall(start)
            while True:
                time.sleep(gap)
                c.sendall(piece)
        except OSError:
            with lock:
                log.write("gone\n")
                log.flush()

    return answer


def head(length):
    return b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % length


def unacked(c):
    """The bytes sent on c that the client's end has not yet acknowledged."""
    return struct.unpack("i", ioctl(c.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


def cut(reset):
    def answer(c, request):
        path = request.split(b" ")[1]
        if path.endswith(b"/versions"):
            c.sendall(head(1 << 20) + b"[" + b" " * 100008)
        elif b"/blob/" in path:
            c.sendall(head(10 << 20) + b"\0" * (1 << 20))
        elif path.startswith(b"/api/documents/"):
            c.sendall(head(1 << 20) + b"%PDF-1.4\n" + b"x" * 100000)
        # The cut comes once all that was sent has reached the client (a reset would throw
        # away what had not), not after a guessed time that a busy machine overruns; a client
        # that stops reading meets it after 30 s all the same. A second more makes it meet,
        # as a rule, a client that waits for the rest; either order is an answer cut short.
        deadline = time.time() + 30
        while unacked(c) > 0 and time.time() < deadline:
            time.sleep(0.01)
        time.sleep(1)
        if reset:
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    return answer


def body(size):
    block = memoryview(bytes(range(256)) * 4096)  # 1 MiB

    def answer(c, request):
        c.sendall(head(size))
        left = size
        while left > 0:
            n = min(left, len(block))
            c.sendall(block[:n])
            left -= n

    return answer


if __name__ == "__main__":
    kind, args = sys.argv[1], sys.argv[2:]
    if kind == "trickle":
        serve(trickle)
    elif kind == "endless":
        serve(endless(args[0], args[1]))
    elif kind == "cut":
        serve(cut(args[0] == "reset"))
    elif kind == "body":
        serve(body(int(args[0]) << 20))
    else:
        sys.exit("peers.py: unknown peer " + kind)
