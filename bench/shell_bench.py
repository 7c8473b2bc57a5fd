#!/usr/bin/python3
"""Start-up time, memory and idle CPU of the real program (run inside run-with-x.sh).

  shell_bench.py <drovanel> [--runs N] [--idle-seconds S]

Start-up: from process start to the main window's first paint (the first capture of the
window that shows more than its background colour), for a cold start (fresh data and WebKit
folders) and warm starts (the same folders again). Memory: PSS of the program and of every
process it started (WebKit's web and network processes), from /proc/PID/smaps_rollup. Idle
CPU: the same processes' CPU time over S seconds with the main window hidden.
"""
import os, subprocess, sys, tempfile, time

import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk

TITLE = '德洛瓦 Drovanel'
BACKGROUND = (14, 16, 21)


def find_window():
    out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % TITLE],
                         capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def geometry(wid):
    out = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', str(wid)],
                         capture_output=True, text=True).stdout
    g = dict(line.split('=') for line in out.split())
    return int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])


def painted(x, y, w, h):
    root = Gdk.get_default_root_window()
    pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    if pb is None:
        return False
    px, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
    for yy in range(0, h, 16):
        for xx in range(0, w, 16):
            o = yy * stride + xx * n
            if abs(px[o] - BACKGROUND[0]) + abs(px[o + 1] - BACKGROUND[1]) + abs(px[o + 2] - BACKGROUND[2]) > 24:
                return True
    return False


def family(pid):
    pids = [pid]
    for p in os.listdir('/proc'):
        if p.isdigit():
            try:
                with open('/proc/%s/stat' % p) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                if int(fields[1]) in pids:
                    pids.append(int(p))
            except OSError:
                pass
    return pids


def name(pid):
    with open('/proc/%d/comm' % pid) as f:
        return f.read().strip()


def pss_kb(pid):
    with open('/proc/%d/smaps_rollup' % pid) as f:
        for line in f:
            if line.startswith('Pss:'):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


def start(exe, home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + '/data', XDG_CACHE_HOME=home + '/cache')
    t0 = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stderr=subprocess.DEVNULL)
    wid = None
    while wid is None and time.monotonic() - t0 < 30:
        wid = find_window()
        if wid is None:
            time.sleep(0.005)
    mapped = time.monotonic() - t0
    x, y, w, h = geometry(wid)
    while not painted(x, y, w, h) and time.monotonic() - t0 < 30:
        time.sleep(0.005)
    return proc, wid, mapped, time.monotonic() - t0


def stop(proc):
    proc.terminate()
    proc.wait()
    time.sleep(0.5)


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[sys.argv.index('--runs') + 1]) if '--runs' in sys.argv else 5
    idle = int(sys.argv[sys.argv.index('--idle-seconds') + 1]) if '--idle-seconds' in sys.argv else 60
    home = tempfile.mkdtemp(prefix='drovanel-bench-')
    proc, wid, mapped, paint = start(exe, home)
    print('cold start: window mapped %.0f ms, first paint %.0f ms' % (mapped * 1e3, paint * 1e3))
    stop(proc)
    warm = []
    for _ in range(runs):
        proc, wid, mapped, paint = start(exe, home)
        warm.append((mapped, paint))
        stop(proc)
    warm.sort(key=lambda m: m[1])
    med = warm[len(warm) // 2]
    print('warm start (median of %d): window mapped %.0f ms, first paint %.0f ms (best %.0f, worst %.0f)'
          % (runs, med[0] * 1e3, med[1] * 1e3, warm[0][1] * 1e3, warm[-1][1] * 1e3))
    print('tray item registered: not measured (the tray item is not part of this build)')

    proc, wid, _, _ = start(exe, home)
    time.sleep(3)
    total = 0
    for pid in family(proc.pid):
        kb = pss_kb(pid)
        total += kb
        print('PSS %-22s %7.1f MB' % (name(pid), kb / 1024))
    print('PSS total                  %7.1f MB' % (total / 1024))

    # Closed through the window manager (openbox closes on Alt+F4): hidden to the tray.
    subprocess.run(['xdotool', 'windowactivate', '--sync', str(wid), 'key', 'alt+F4'])
    time.sleep(3)
    pids = family(proc.pid)
    before = {p: cpu_ticks(p) for p in pids}
    time.sleep(idle)
    after = {p: cpu_ticks(p) for p in pids if os.path.exists('/proc/%d' % p)}
    hz = os.sysconf('SC_CLK_TCK')
    share = lambda ticks: 100.0 * ticks / hz / idle
    for p in after:
        print('idle CPU %-17s %6.2f %% of one core' % (name(p), share(after[p] - before[p])))
    print('idle CPU over %d s, main window hidden: %.2f %% of one core'
          % (idle, share(sum(after[p] - before[p] for p in after))))
    stop(proc)


if __name__ == '__main__':
    main()
