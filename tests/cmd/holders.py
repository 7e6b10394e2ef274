# Clients that only hold connections to a server, for the acceptance scripts:
#   holders.py PORT COUNT READY DONE [--narrow] [--taken] [--again] [--cuts=F] [--hold=S] REQUEST...
# opens COUNT connections to 127.0.0.1:PORT one after another, the i-th sending
# REQUEST[i % len] (an empty one sends nothing), and never reads. Then it writes the number of
# connections to the file READY and keeps them open until the file DONE exists (at most 120 s).
#   --narrow  each connection offers a small window (a receive buffer of 2 KiB, segments of
#             536 bytes), so that the server's send buffer stays small and its writes wait
#   --taken   READY is written only once the server has taken each connection in (it began to
#             answer, or cut it), with the number it took
#   --again   a connection that the server cuts is opened again 5 s later, until DONE (so that
#             no place the server frees stays free for long, while few of them queue at once)
#   --cuts=F  at the end the number of connections the server cut (seen with --again) goes to
#             the file F
#   --hold=S  keeps them open at most S seconds instead of 120 s
import os, resource, select, selectors, socket, sys, time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
narrow, taken, again = "--narrow" in sys.argv, "--taken" in sys.argv, "--again" in sys.argv
options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
port, count, ready, done = int(args[0]), int(args[1]), args[2], args[3]
requests = [r.encode() for r in args[4:]] or [b""]

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft != resource.RLIM_INFINITY and soft < count + 64:
    resource.setrlimit(resource.RLIMIT_NOFILE, (count + 64 if hard == resource.RLIM_INFINITY else min(count + 64, hard), hard))


def dial(request):
    s = socket.socket()
    if narrow:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
    s.connect(("127.0.0.1", port))
    try:
        s.sendall(request)
    except OSError:
        pass  # already made to give way to a later one
    return s


held = [dial(requests[i % len(requests)]) for i in range(count)]

n = len(held)
if taken:
    waiting = selectors.DefaultSelector()
    for s in held:
        waiting.register(s, selectors.EVENT_READ)
    end = time.monotonic() + 90
    while waiting.get_map() and time.monotonic() < end:
        for key, _ in waiting.select(1):
            waiting.unregister(key.fileobj)
    n -= len(waiting.get_map())
open(ready, "w").write("%d\n" % n)
# A cut shows as the end of the stream or a reset, without a byte being read.
cut = select.POLLRDHUP | select.POLLHUP | select.POLLERR
watch = select.poll()
kind = {}
for i, s in enumerate(held):
    watch.register(s, select.POLLRDHUP)
    kind[s.fileno()] = (s, i % len(requests))
returning = []  # (when, kind) of connections to open again
end = time.monotonic() + float(options.get("hold", 120))
cuts = 0
while not os.path.exists(done) and time.monotonic() < end:
    if not again:
        time.sleep(0.05)
        continue
    for fd, ev in watch.poll(50):
        if ev & cut:
            s, k = kind.pop(fd)
            watch.unregister(fd)
            s.close()
            cuts += 1
            returning.append((time.monotonic() + 5, k))
    now = time.monotonic()
    while returning and returning[0][0] <= now:
        k = returning.pop(0)[1]
        s = dial(requests[k])
        watch.register(s, select.POLLRDHUP)
        kind[s.fileno()] = (s, k)
if "cuts" in options:
    open(options["cuts"], "w").write("%d\n" % cuts)
