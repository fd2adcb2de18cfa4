#!/usr/bin/env python3
"""Soak run of the host program against a server that is stopped and restarted many times.

The host program runs a model of many nodes on the demo server. Each cycle stops the server,
waits until every node has published quality bad, starts the server again on the same port and
waits until every node has published quality good. The host program's resident memory (VmRSS)
and open file descriptors are sampled once all nodes are good, at the same point of every
cycle; the run fails when a cycle does not complete in time or when either figure grew beyond
its tolerance between the first and the last sample. scripts/soak.sh builds and runs this.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cycles", type=int, nargs="?", default=200)
    parser.add_argument("--build", default="build/debug", help="the preset's build folder")
    parser.add_argument("--nodes", type=int, default=300)
    parser.add_argument("--reconnect-period", default="0.2", help="seconds, given to the host")
    parser.add_argument("--phase-timeout", type=float, default=60.0,
                        help="seconds for every node to turn bad, or good, in a cycle")
    parser.add_argument("--rss-tolerance-kb", type=int, default=2048)
    parser.add_argument("--fd-tolerance", type=int, default=2)
    parser.add_argument("--samples", help="also write the per-cycle samples (CSV) here")
    return parser.parse_args()


def reserve_loopback_port():
    # Bound but not listening, with SO_REUSEADDR: the server (which sets it too) can still bind
    # the port, while the kernel hands it to no other bind or outgoing connection, also while the
    # server is down between cycles. Python sockets are not inherited by the child processes.
    reservation = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    reservation.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    reservation.bind(("127.0.0.1", 0))
    return reservation, reservation.getsockname()[1]


def write_model(path, port, nodes):
    children = [{"name": f"n{i}", "class": "Node",
                 "config": {"nodeId": f"ns=1;s=Demo.Extra.{i}", "dataType": "Int32",
                            "accessLevel": ["Read"]}} for i in range(nodes)]
    model = {"elements": [{"name": "soak", "skill": "OPCUAClient", "class": "Connection",
                           "config": {"endpointUrl": f"opc.tcp://127.0.0.1:{port}"},
                           "children": children}]}
    with open(path, "w") as f:
        json.dump(model, f, indent=1)


class Failure(Exception):
    pass


class HostWatch:
    """Reads the host program's JSON lines on a thread of its own and keeps, per node, its last
    quality and whether it has published bad or good since the last reset."""

    def __init__(self, stream, elements):
        self.elements = set(elements)
        self.changed = threading.Condition()
        self.last = {}
        self.seen = {"bad": set(), "good": set()}
        self.connection_lines = 0
        self.closed = False
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            with self.changed:
                if entry.get("type") == "connection":
                    self.connection_lines += 1
                elif entry.get("type") == "value" and entry.get("element") in self.elements:
                    quality = entry.get("quality")
                    self.last[entry["element"]] = quality
                    if quality in self.seen:
                        self.seen[quality].add(entry["element"])
                self.changed.notify_all()
        with self.changed:
            self.closed = True
            self.changed.notify_all()

    def reset(self, quality):
        with self.changed:
            self.seen[quality].clear()

    def missing(self, quality):
        """The nodes that have not published `quality` since the reset or no longer hold it."""
        return sorted(e for e in self.elements
                      if e not in self.seen[quality] or self.last.get(e) != quality)

    def wait_all(self, quality, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                missing = self.missing(quality)
                if not missing:
                    return
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    why = "the host program's output ended" if self.closed else "timed out"
                    raise Failure(f"{len(missing)} of {len(self.elements)} nodes did not turn "
                                  f"{quality} ({why}): {', '.join(missing[:5])}"
                                  f"{' ...' if len(missing) > 5 else ''}")
                self.changed.wait(left)


class DemoServer:
    """One run of the demo server process."""

    def __init__(self, binary, port, nodes, log):
        self.process = subprocess.Popen(
            [binary, "--port", str(port), "--extra-variables", str(nodes)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The server prints its endpoint once it listens, and nothing after that.
        for line in self.process.stdout:
            log.write(line)
            if "listening on" in line:
                return
        log.write(self.process.stdout.read())
        self.process.wait()
        raise Failure(f"the demo server did not start (exit code {self.process.returncode})")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the demo server did not stop within 10 s of SIGTERM")
        self.process.stdout.close()
        if code != 0:
            raise Failure(f"the demo server exited with code {code}")


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def main():
    args = parse_args()
    host_binary = os.path.join(args.build, "bin", "corvane-host")
    server_binary = os.path.join(args.build, "examples", "corvane-demo-server")
    for binary in (host_binary, server_binary):
        if not os.access(binary, os.X_OK):
            sys.exit(f"soak: {binary} is missing; build the preset first")

    work = tempfile.mkdtemp(prefix="corvane-soak-")
    reservation, port = reserve_loopback_port()
    model = os.path.join(work, "model.json")
    write_model(model, port, args.nodes)
    server_log = open(os.path.join(work, "server.log"), "w")
    host_errors = open(os.path.join(work, "host-stderr.log"), "w")
    samples_path = os.path.join(work, "samples.csv")
    print(f"soak: {args.cycles} cycles, {args.nodes} nodes, port {port}, logs in {work}",
          flush=True)

    server = DemoServer(server_binary, port, args.nodes, server_log)
    host = subprocess.Popen(
        [host_binary, "--output", "json", "--reconnect-period", args.reconnect_period, model],
        stdout=subprocess.PIPE, stderr=host_errors, text=True)
    watch = HostWatch(host.stdout, [f"soak/n{i}" for i in range(args.nodes)])
    started = time.monotonic()
    samples = []
    ok = False
    try:
        watch.wait_all("good", args.phase_timeout)
        first = sample(host.pid)
        samples.append(first)
        print(f"soak: start  VmRSS {first[0]} kB, {first[1]} open fds", flush=True)
        reported, reported_at = 0, time.monotonic()
        for cycle in range(1, args.cycles + 1):
            watch.reset("bad")
            stopping, server = server, None
            stopping.stop()
            watch.wait_all("bad", args.phase_timeout)
            watch.reset("good")
            server = DemoServer(server_binary, port, args.nodes, server_log)
            watch.wait_all("good", args.phase_timeout)
            samples.append(sample(host.pid))
            if cycle % 10 == 0 or cycle == args.cycles:
                now = time.monotonic()
                print(f"soak: cycle {cycle}/{args.cycles}: VmRSS {samples[-1][0]} kB, "
                      f"{samples[-1][1]} open fds, "
                      f"{(now - reported_at) / (cycle - reported):.2f} s a cycle", flush=True)
                reported, reported_at = cycle, now
        if host.poll() is not None:
            raise Failure(f"the host program exited with code {host.returncode}")
        last = samples[-1]
        elapsed = time.monotonic() - started
        print(f"soak: end    VmRSS {last[0]} kB, {last[1]} open fds "
              f"(highest on the way: {max(s[0] for s in samples)} kB, "
              f"{max(s[1] for s in samples)} fds)")
        print(f"soak: {args.cycles} cycles in {elapsed:.0f} s "
              f"({elapsed / max(args.cycles, 1):.2f} s a cycle); every node published bad, "
              f"then good, in every cycle")
        problems = []
        if last[0] - first[0] > args.rss_tolerance_kb:
            problems.append(f"VmRSS grew by {last[0] - first[0]} kB "
                            f"(tolerance {args.rss_tolerance_kb} kB)")
        if last[1] - first[1] > args.fd_tolerance:
            problems.append(f"open fds grew by {last[1] - first[1]} "
                            f"(tolerance {args.fd_tolerance})")
        if problems:
            raise Failure("; ".join(problems))
        ok = True
    except Failure as failure:
        print(f"soak FAILED: {failure}", file=sys.stderr)
    finally:
        if host.poll() is None:
            host.send_signal(signal.SIGTERM)
            try:
                host.wait(timeout=30)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait()
        if server is not None:
            try:
                server.stop()
            except Failure as failure:
                print(f"soak: {failure}", file=sys.stderr)
        reservation.close()
        for path in filter(None, (samples_path, args.samples)):
            with open(path, "w") as f:
                f.write("cycle,vmrss_kb,fds\n")
                for i, (rss, fds) in enumerate(samples):
                    f.write(f"{i},{rss},{fds}\n")
    if ok and host.returncode != 0:
        print(f"soak FAILED: the host program ended with code {host.returncode} on SIGTERM",
              file=sys.stderr)
        ok = False
    if not ok:
        print(f"soak: logs and samples kept in {work}", file=sys.stderr)
        sys.exit(1)
    shutil.rmtree(work)
    print("soak: OK")


if __name__ == "__main__":
    main()
